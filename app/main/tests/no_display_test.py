"""With no display the program must refuse to start, say why and how to run it."""
import os, subprocess, sys, tempfile

program = sys.argv[1]
with tempfile.TemporaryDirectory() as home:
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=home, HOME=home)
    run = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
    assert run.returncode != 0, "started without a display"
    assert "display" in run.stderr, run.stderr
    assert "QT_QPA_PLATFORM=offscreen" in run.stderr and "Xvfb" in run.stderr, run.stderr
print("ok")
