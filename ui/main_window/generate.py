#!/usr/bin/python3
"""Generates the main window's C++ interface from main_window.table.

Usage: generate.py <table> <output folder>

Writes, under the output folder:
  main_window/records.h          the record types of the table
  main_window/main_window.h      class MainWindow: accessors, Q_PROPERTY, callbacks
  main_window_generated.cpp      their bodies
  main_window/window_settings.h  the start-up settings transfer and its rules
  window_settings.cpp
Files whose text did not change are left alone, so a rebuild stays small.
"""

import os
import re
import sys

SCALARS = {"bool", "int", "float", "string", "colour", "image", "rows"}


class TableError(Exception):
    pass


def split_fields(line):
    return [f.strip() for f in line.split("|")]


def parse_table(text):
    sections = {}
    current = None
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].strip()
            if current in sections:
                raise TableError(f"line {number}: section [{current}] appears twice")
            sections[current] = []
            continue
        if current is None:
            raise TableError(f"line {number}: text before the first section")
        sections[current].append((number, split_fields(line)))
    return sections


def unquote(text):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


def parse_arguments(text):
    args = []
    if not text:
        return args
    for part in text.split(","):
        name, _, kind = part.partition(":")
        name, kind = name.strip(), kind.strip()
        if not name or not kind:
            raise TableError(f"argument '{part.strip()}' needs 'name: type'")
        args.append((name, kind))
    return args


class Table:
    def __init__(self, text):
        sections = parse_table(text)
        self.records = {}
        for key, rows in sections.items():
            if key.startswith("record "):
                name = key[len("record "):].strip()
                fields = []
                for number, f in rows:
                    if len(f) < 2:
                        raise TableError(f"line {number}: a record field needs a name and a type")
                    fields.append((f[0], f[1]))
                self.records[name] = fields
        self.properties = []
        names = set()
        for number, f in sections.get("property", []):
            f += [""] * (6 - len(f))
            name, kind, default, setting, rule, note = f[:6]
            if kind not in SCALARS and kind not in self.records:
                raise TableError(f"line {number}: unknown type '{kind}' of {name}")
            if name in names:
                raise TableError(f"line {number}: property {name} appears twice")
            names.add(name)
            self.properties.append(dict(name=name, kind=kind, default=default,
                                        setting=setting, rule=rule, note=note, line=number))
        self.computed = []
        for number, f in sections.get("computed", []):
            name, kind, expression = f[:3]
            if name in names:
                raise TableError(f"line {number}: computed {name} is also a property")
            inputs = [w for w in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", expression)]
            for w in inputs:
                if w not in names:
                    raise TableError(f"line {number}: {name} reads unknown property {w}")
            names.add(name)
            self.computed.append(dict(name=name, kind=kind, expression=expression, inputs=inputs))
        self.callbacks = []
        for number, f in sections.get("callback", []):
            f += [""] * (3 - len(f))
            self.callbacks.append(dict(name=f[0], args=parse_arguments(f[1]), result=f[2]))
        self.window_callbacks = []
        for number, f in sections.get("window callback", []):
            f += [""] * (3 - len(f))
            self.window_callbacks.append(dict(name=f[0], args=parse_arguments(f[1]), note=f[2]))
        self.functions = []
        for number, f in sections.get("function", []):
            f += [""] * (3 - len(f))
            self.functions.append(dict(name=f[0], args=parse_arguments(f[1]), note=f[2]))
        self.settings = []
        for number, f in sections.get("settings", []):
            self.settings.append(dict(key=f[0], kind=f[1], line=number))
        setting_keys = {s["key"] for s in self.settings}
        for p in self.properties:
            if p["setting"] and p["setting"] not in setting_keys:
                raise TableError(f"line {p['line']}: setting {p['setting']} of {p['name']} is not in [settings]")
            if p["rule"] and not p["setting"]:
                raise TableError(f"line {p['line']}: {p['name']} has a rule but no setting")


# --- C++ spelling of table values -------------------------------------------------

CPP_TYPE = {"bool": "bool", "int": "int", "float": "float", "string": "QString",
            "colour": "kl::Rgba", "image": "kl::Image", "rows": "kl::Rows",
            "uint": "quint32"}


def cpp_type(kind):
    return CPP_TYPE.get(kind, "kl::" + kind)


def param_type(kind):
    t = cpp_type(kind)
    return t if kind in ("bool", "int", "float", "uint") else f"const {t}&"


def cpp_string(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return f'QStringLiteral("{escaped}")'


def cpp_float(text):
    value = text if re.search(r"[.eE]", text) else text + ".0"
    return value + "f"


def default_initialiser(p):
    kind, default = p["kind"], p["default"]
    if kind == "bool":
        if default not in ("true", "false", ""):
            raise TableError(f"line {p['line']}: bool default '{default}'")
        return default or "false"
    if kind == "int":
        int(default or "0")
        return default or "0"
    if kind == "float":
        float(default or "0")
        return cpp_float(default or "0")
    if kind == "string":
        return cpp_string(unquote(default)) if default else "QString()"
    if kind == "colour":
        if not default:
            return "kl::Rgba{}"
        m = re.fullmatch(r"#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})", default)
        if not m:
            raise TableError(f"line {p['line']}: colour default must be #RRGGBBAA")
        r, g, b, a = (int(x, 16) for x in m.groups())
        return f"kl::Rgba{{{r}, {g}, {b}, {a}}}"
    if default:
        raise TableError(f"line {p['line']}: {kind} properties start empty")
    return cpp_type(kind) + "{}"


def qml_read_type(kind):
    if kind == "colour":
        return "QString"
    if kind == "rows":
        return "QAbstractItemModel*"
    return cpp_type(kind)


def qml_writable(kind):
    return kind in ("bool", "int", "float", "string")


def qml_reader(p):
    return f"qml_{p['name']}" if p["kind"] in ("colour", "rows") else f"get_{p['name']}"


# --- records -------------------------------------------------------------------------

def gen_records(t):
    out = ["// Generated from main_window.table by generate.py. Do not edit.",
           "// The record types that main-window properties and callbacks carry.",
           "#pragma once", "", "#include <QMetaType>", "#include <QString>", "", "namespace kl {", ""]
    for name, fields in t.records.items():
        out.append(f"struct {name} {{")
        out.append("    Q_GADGET")
        for fname, fkind in fields:
            out.append(f"    Q_PROPERTY({cpp_type(fkind)} {fname} MEMBER {fname})")
        out.append("public:")
        for fname, fkind in fields:
            init = {"bool": " = false", "int": " = 0", "float": " = 0.0f", "uint": " = 0"}.get(fkind, "")
            out.append(f"    {cpp_type(fkind)} {fname}{init};")
        out.append(f"    friend bool operator==(const {name}&, const {name}&) = default;")
        out.append("};")
        out.append("")
    out.append("} // namespace kl")
    out.append("")
    for name in t.records:
        out.append(f"Q_DECLARE_METATYPE(kl::{name})")
    return "\n".join(out) + "\n"


# --- the MainWindow class ------------------------------------------------------------

def arg_list(args):
    return ", ".join(f"{param_type(k)} {n}" for n, k in args)


def handler_signature(cb):
    result = "kl::Image" if cb["result"] == "image" else "void"
    return f"{result}({', '.join(param_type(k) for _, k in cb['args'])})"


def flat_args(t, args):
    """Record arguments spread into their fields, for callers in QML."""
    flat = []
    for name, kind in args:
        if kind in t.records:
            flat += [(f, k) for f, k in t.records[kind]]
        else:
            flat.append((name, kind))
    return flat


def has_record_arg(t, args):
    return any(k in t.records for _, k in args)


def gen_header(t):
    o = []
    w = o.append
    w("// Generated from main_window.table by generate.py. Do not edit.")
    w("//")
    w("// MainWindow: the one place where the program's logic and the views meet. Every")
    w("// property has a typed get_/set_ pair and a Q_PROPERTY with a NOTIFY signal for QML;")
    w("// every callback has a handler setter under its own name and an invoke_ function.")
    w("// A write that changes nothing notifies nobody (floats compare by bits, images and")
    w("// rows by identity); writes and calls from any thread but the window's own are")
    w("// refused, and reads there yield the empty value.")
    w("#pragma once")
    w("")
    w("#include <QAbstractItemModel>")
    w("#include <QObject>")
    w("#include <QString>")
    w("#include <QVariant>")
    w("")
    w("#include <functional>")
    w("#include <memory>")
    w("")
    w('#include "main_window/callback_slot.h"')
    w('#include "main_window/records.h"')
    w('#include "main_window/values.h"')
    w("")
    w("namespace kl {")
    w("")
    w("class MainWindow : public QObject {")
    w("    Q_OBJECT")
    for p in t.properties:
        write = f" WRITE set_{p['name']}" if qml_writable(p["kind"]) else ""
        w(f"    Q_PROPERTY({qml_read_type(p['kind'])} {p['name']} READ {qml_reader(p)}{write} NOTIFY {p['name']}_changed)")
    for c in t.computed:
        w(f"    Q_PROPERTY({cpp_type(c['kind'])} {c['name']} READ get_{c['name']} NOTIFY {c['name']}_changed)")
    w("")
    w("public:")
    w("    explicit MainWindow(QObject* parent = nullptr);")
    w("    ~MainWindow() override;")
    w("")
    w("    // True on the thread that created the window, the UI thread.")
    w("    bool on_ui_thread() const;")
    w("")
    w("    // Properties.")
    for p in t.properties:
        w(f"    {cpp_type(p['kind'])} get_{p['name']}() const;")
        w(f"    void set_{p['name']}({param_type(p['kind'])} value);")
    for c in t.computed:
        w(f"    // {c['expression']}")
        w(f"    {cpp_type(c['kind'])} get_{c['name']}() const;")
    w("")
    w("    // What QML reads for colours (\"#AARRGGBB\") and rows (a list model, never null).")
    for p in t.properties:
        if p["kind"] in ("colour", "rows"):
            w(f"    {qml_read_type(p['kind'])} {qml_reader(p)}() const;")
    w("")
    w("    // Program callbacks: the handler setter, then the invoker that views call.")
    for cb in t.callbacks:
        sig = handler_signature(cb)
        result = "kl::Image" if cb["result"] == "image" else "void"
        w(f"    void {cb['name']}(std::function<{sig}> handler);")
        if has_record_arg(t, cb["args"]):
            w(f"    {result} invoke_{cb['name']}({arg_list(cb['args'])});")
            w(f"    Q_INVOKABLE {result} invoke_{cb['name']}({arg_list(flat_args(t, cb['args']))});")
        else:
            w(f"    Q_INVOKABLE {result} invoke_{cb['name']}({arg_list(cb['args'])});")
    w("")
    w("    // Callbacks that the window answers itself.")
    for cb in t.window_callbacks:
        w(f"    // {cb['note']}")
        w(f"    Q_INVOKABLE void invoke_{cb['name']}({arg_list(cb['args'])});")
    w("")
    w("    // Functions of the window.")
    for fn in t.functions:
        w(f"    // {fn['note']}")
        w(f"    Q_INVOKABLE void {fn['name']}({arg_list(fn['args'])});")
    w("")
    w("    // Writes a property named at run time (states of screenshots, automation): the")
    w("    // value must hold the property's C++ type. False for an unknown name or a value")
    w("    // of another type; nothing is written then.")
    w("    bool write_property(const QString& name, const QVariant& value);")
    w("")
    w("    // Observers for the recording fake: every write that changed a value, and every")
    w("    // callback raised, with its arguments. One observer of each kind at a time.")
    w("    using WriteObserver = std::function<void(const char* name, const QVariant& value)>;")
    w("    using CallObserver = std::function<void(const char* name, const QVariantList& arguments)>;")
    w("    void set_write_observer(WriteObserver observer);")
    w("    void set_call_observer(CallObserver observer);")
    w("")
    w("signals:")
    for p in t.properties:
        w(f"    void {p['name']}_changed();")
    for c in t.computed:
        w(f"    void {c['name']}_changed();")
    w("")
    w("private:")
    w("    bool refuse(const char* what) const;")
    w("    void raised(const char* name, const QVariantList& arguments);")
    for c in t.computed:
        w(f"    {cpp_type(c['kind'])} compute_{c['name']}() const;")
    for cb in t.window_callbacks:
        w(f"    void answer_{cb['name']}({arg_list(cb['args'])});")
    w("")
    for p in t.properties:
        w(f"    {cpp_type(p['kind'])} m_{p['name']} = {default_initialiser(p)};")
    w("")
    for cb in t.callbacks:
        w(f"    CallbackSlot<{handler_signature(cb)}> m_{cb['name']};")
    w("")
    w("    WriteObserver m_write_observer;")
    w("    CallObserver m_call_observer;")
    w("    std::unique_ptr<RowsModel> m_empty_rows;")
    w("};")
    w("")
    w("} // namespace kl")
    return "\n".join(o) + "\n"


def to_variant(kind, expr):
    if kind in ("bool", "int", "float", "string"):
        return f"QVariant({expr})"
    return f"QVariant::fromValue({expr})"


def write_raise(w, name, args, empty=""):
    """The start of an invoker: refused off the UI thread, else shown to the call observer."""
    w(f"    if (refuse(\"raising {name}\"))")
    w(f"        return {empty};" if empty else "        return;")
    variants = ", ".join(to_variant(k, a) for a, k in args)
    w(f"    raised(\"{name}\", QVariantList{{{variants}}});")


def gen_source(t):
    o = []
    w = o.append
    w("// Generated from main_window.table by generate.py. Do not edit.")
    w('#include "main_window/main_window.h"')
    w("")
    w("#include <QHash>")
    w("#include <QLoggingCategory>")
    w("#include <QThread>")
    w("")
    w("#include <bit>")
    w("#include <type_traits>")
    w("#include <cstdint>")
    w("")
    w("namespace kl {")
    w("")
    w("Q_LOGGING_CATEGORY(main_window_log, \"kl.main_window\")")
    w("")
    w("namespace {")
    w("")
    w("template <class T>")
    w("bool same(const T& a, const T& b) { return a == b; }")
    w("// Bit-equal: a write of -0 over 0, or of a NaN over a different NaN, is a change;")
    w("// the same NaN written twice is not.")
    w("bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }")
    w("")
    w("// The value of a property written by name: its own type, or for a number any")
    w("// numeric value (texts of states arrive as doubles).")
    w("template <class T>")
    w("bool take(const QVariant& v, T& out)")
    w("{")
    w("    if (v.metaType() == QMetaType::fromType<T>()) {")
    w("        out = v.value<T>();")
    w("        return true;")
    w("    }")
    w("    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {")
    w("        switch (v.metaType().id()) {")
    w("        case QMetaType::Int:")
    w("        case QMetaType::LongLong:")
    w("        case QMetaType::Float:")
    w("        case QMetaType::Double:")
    w("            out = v.value<T>();")
    w("            return true;")
    w("        default:")
    w("            break;")
    w("        }")
    w("    }")
    w("    return false;")
    w("}")
    w("")
    w("} // namespace")
    w("")
    w("MainWindow::MainWindow(QObject* parent)")
    w("    : QObject(parent), m_empty_rows(std::make_unique<RowsModel>(QList<QByteArray>{}, QList<QVariantList>{}))")
    w("{")
    w("}")
    w("")
    w("MainWindow::~MainWindow() = default;")
    w("")
    w("bool MainWindow::on_ui_thread() const { return QThread::currentThread() == thread(); }")
    w("")
    w("bool MainWindow::refuse(const char* what) const")
    w("{")
    w("    if (on_ui_thread())")
    w("        return false;")
    w("    qCWarning(main_window_log, \"%s off the UI thread was refused\", what);")
    w("    return true;")
    w("}")
    w("")
    w("void MainWindow::raised(const char* name, const QVariantList& arguments)")
    w("{")
    w("    if (m_call_observer)")
    w("        m_call_observer(name, arguments);")
    w("}")
    w("")
    w("void MainWindow::set_write_observer(WriteObserver observer) { m_write_observer = std::move(observer); }")
    w("void MainWindow::set_call_observer(CallObserver observer) { m_call_observer = std::move(observer); }")
    w("")
    inputs_of = {}
    for c in t.computed:
        for i in c["inputs"]:
            inputs_of.setdefault(i, []).append(c)
        expr = re.sub(r"[A-Za-z_][A-Za-z0-9_]*", lambda m: "m_" + m.group(0), c["expression"])
        w(f"{cpp_type(c['kind'])} MainWindow::compute_{c['name']}() const {{ return {expr}; }}")
        w(f"{cpp_type(c['kind'])} MainWindow::get_{c['name']}() const")
        w("{")
        w(f"    return on_ui_thread() ? compute_{c['name']}() : {cpp_type(c['kind'])}{{}};")
        w("}")
        w("")
    for p in t.properties:
        n, k = p["name"], p["kind"]
        w(f"{cpp_type(k)} MainWindow::get_{n}() const")
        w("{")
        w(f"    return on_ui_thread() ? m_{n} : {cpp_type(k)}{{}};")
        w("}")
        w("")
        w(f"void MainWindow::set_{n}({param_type(k)} value)")
        w("{")
        w(f"    if (refuse(\"write of {n}\") || same(m_{n}, value))")
        w("        return;")
        deps = inputs_of.get(n, [])
        for c in deps:
            w(f"    const auto before_{c['name']} = compute_{c['name']}();")
        w(f"    m_{n} = value;")
        w("    if (m_write_observer)")
        w(f"        m_write_observer(\"{n}\", {to_variant(k, 'm_' + n)});")
        w(f"    emit {n}_changed();")
        for c in deps:
            w(f"    if (compute_{c['name']}() != before_{c['name']})")
            w(f"        emit {c['name']}_changed();")
        w("}")
        w("")
        if k == "colour":
            w(f"QString MainWindow::qml_{n}() const {{ return get_{n}().qml_text(); }}")
            w("")
        if k == "rows":
            w(f"QAbstractItemModel* MainWindow::qml_{n}() const")
            w("{")
            w(f"    const auto rows = get_{n}();")
            w("    return rows.model() ? static_cast<QAbstractItemModel*>(rows.model()) : m_empty_rows.get();")
            w("}")
            w("")
    for cb in t.callbacks:
        n = cb["name"]
        image = cb["result"] == "image"
        result = "kl::Image" if image else "void"
        empty = "kl::Image{}" if image else ""
        w(f"void MainWindow::{n}(std::function<{handler_signature(cb)}> handler)")
        w("{")
        w(f"    if (!refuse(\"setting the handler of {n}\"))")
        w(f"        m_{n}.set(std::move(handler));")
        w("}")
        w("")
        w(f"{result} MainWindow::invoke_{n}({arg_list(cb['args'])})")
        w("{")
        write_raise(w, n, cb["args"], empty)
        w(f"    return m_{n}.invoke({', '.join(a for a, _ in cb['args'])});")
        w("}")
        w("")
        if has_record_arg(t, cb["args"]):
            flat = flat_args(t, cb["args"])
            w(f"{result} MainWindow::invoke_{n}({arg_list(flat)})")
            w("{")
            parts = []
            for a, k in cb["args"]:
                if k in t.records:
                    parts.append(f"kl::{k}{{{', '.join(f for f, _ in t.records[k])}}}")
                else:
                    parts.append(a)
            w(f"    return invoke_{n}({', '.join(parts)});")
            w("}")
            w("")
    w("bool MainWindow::write_property(const QString& name, const QVariant& value)")
    w("{")
    w("    using Setter = bool (*)(MainWindow&, const QVariant&);")
    w("    static const QHash<QString, Setter> setters = {")
    for p in t.properties:
        ct = cpp_type(p["kind"])
        w(f"        {{QStringLiteral(\"{p['name']}\"), [](MainWindow& w, const QVariant& v) {{")
        w(f"             {ct} value{{}};")
        w("             if (!take(v, value))")
        w("                 return false;")
        w(f"             w.set_{p['name']}(value);")
        w("             return true;")
        w("         }},")
    w("    };")
    w("    const auto setter = setters.constFind(name);")
    w("    return setter != setters.constEnd() && (*setter)(*this, value);")
    w("}")
    w("")
    for cb in t.window_callbacks:
        n = cb["name"]
        w(f"void MainWindow::invoke_{n}({arg_list(cb['args'])})")
        w("{")
        write_raise(w, n, cb["args"])
        w(f"    answer_{n}({', '.join(a for a, _ in cb['args'])});")
        w("}")
        w("")
    w("} // namespace kl")
    return "\n".join(o) + "\n"


# --- the settings transfer -----------------------------------------------------------

SETTING_TYPE = {"bool": "bool", "text": "QString", "int32": "std::int32_t", "uint32": "std::uint32_t",
                "double": "double", "float": "float"}


def setting_cpp(kind):
    optional = kind.startswith("optional ")
    base = kind[len("optional "):] if optional else kind
    if base not in SETTING_TYPE:
        raise TableError(f"unknown settings type '{kind}'")
    t = SETTING_TYPE[base]
    return (f"std::optional<{t}>" if optional else t), optional, base


def rule_function(p, setting):
    """The C++ body that turns the stored value `stored` into the property's value."""
    stype, optional, base = setting_cpp(setting["kind"])
    target = cpp_type(p["kind"])
    rule = p["rule"]
    arg = f"const {stype}& stored" if optional or base == "text" else f"{stype} stored"
    if rule == "absent":
        return arg, target, "return !stored.has_value();"
    if rule == "present":
        return arg, target, "return stored.has_value();"
    if rule == "or-empty":
        return arg, target, "return stored.value_or(QString());"
    value_arg = f"{SETTING_TYPE[base]} stored" if base != "text" else "const QString& stored"
    if rule == "if-present":
        return value_arg, target, f"return static_cast<{target}>(stored);"
    if optional:
        raise TableError(f"line {p['line']}: optional setting {setting['key']} needs absent, present, if-present or or-empty")
    if rule == "":
        same_type = SETTING_TYPE[base] == target or (base == "int32" and target == "int")
        return value_arg, target, ("return stored;" if same_type else f"return static_cast<{target}>(stored);")
    if rule == ">0":
        return value_arg, target, ("return stored > 0;" if target == "bool" else "return stored > 0 ? 1 : 0;")
    m = re.fullmatch(r"(-?[0-9.]+)\.\.(-?[0-9.]+)", rule)
    if m:
        lo, hi = m.groups()
        if base in ("double", "float"):
            lo, hi = (x if "." in x else x + ".0" for x in (lo, hi))
            if base == "float":
                lo, hi = lo + "f", hi + "f"
        body = (f"// The larger of the value and the lower bound, then the smaller of that and\n"
                f"    // the upper bound, in the stored precision.\n"
                f"    return static_cast<{target}>(std::min(std::max(stored, {setting_cpp(base)[0]}({lo})), "
                f"{setting_cpp(base)[0]}({hi})));")
        return value_arg, target, body
    raise TableError(f"line {p['line']}: unknown rule '{rule}'")


def fed_properties(t):
    """Each setting with the properties it feeds, in the order of the table."""
    fed = {}
    for p in t.properties:
        if p["setting"]:
            fed.setdefault(p["setting"], []).append(p)
    return [(s, fed.get(s["key"], [])) for s in t.settings]


def gen_settings(t):
    fed = fed_properties(t)
    h = []
    w = h.append
    w("// Generated from main_window.table by generate.py. Do not edit.")
    w("//")
    w("// The settings that start-up hands to the main window, in the settings record's own")
    w("// types, and the rules that turn each stored value into a window property's value.")
    w("// The same rules serve every later transfer (a reopened queued design), so a value")
    w("// is clamped alike wherever it enters the window.")
    w("#pragma once")
    w("")
    w("#include <QString>")
    w("")
    w("#include <cstdint>")
    w("#include <optional>")
    w("")
    w("namespace kl {")
    w("")
    w("class MainWindow;")
    w("")
    w("struct WindowSettings {")
    for s, props in fed:
        stype, optional, base = setting_cpp(s["kind"])
        init = ""
        if not optional:
            if not props:
                raise TableError(f"line {s['line']}: setting {s['key']} feeds no property")
            d = props[0]["default"]
            if base == "bool":
                init = f" = {d or 'false'}"
            elif base == "text":
                init = f" = {cpp_string(unquote(d))}" if d else ""
            elif base in ("int32", "uint32"):
                init = f" = {d or '0'}"
            elif base == "double":
                v = d or "0"
                init = f" = {v if re.search(r'[.eE]', v) else v + '.0'}"
            elif base == "float":
                init = f" = {cpp_float(d or '0')}"
        w(f"    {stype} {s['key']}{init};")
    w("};")
    w("")
    rules = [(p, *rule_function(p, s)) for s, props in fed for p in props]
    w("// The value a property receives from its stored setting.")
    w("namespace window_setting {")
    for p, arg, target, _ in rules:
        w(f"{target} {p['name']}({arg});")
    w("} // namespace window_setting")
    w("")
    w("// Writes every setting into the window in the order of the table. An optional")
    w("// number writes its automatic flag and, only when present, its value.")
    w("void apply_window_settings(MainWindow& window, const WindowSettings& settings);")
    w("")
    w("} // namespace kl")
    c = []
    w = c.append
    w("// Generated from main_window.table by generate.py. Do not edit.")
    w('#include "main_window/window_settings.h"')
    w("")
    w('#include "main_window/main_window.h"')
    w("")
    w("#include <algorithm>")
    w("")
    w("namespace kl {")
    w("namespace window_setting {")
    w("")
    for p, arg, target, body in rules:
        w(f"{target} {p['name']}({arg})")
        w("{")
        w(f"    {body}")
        w("}")
        w("")
    w("} // namespace window_setting")
    w("")
    w("void apply_window_settings(MainWindow& window, const WindowSettings& settings)")
    w("{")
    for s, props in fed:
        for p in props:
            call = f"window.set_{p['name']}(window_setting::{p['name']}"
            if p["rule"] == "if-present":
                w(f"    if (settings.{s['key']})")
                w(f"        {call}(*settings.{s['key']}));")
            else:
                w(f"    {call}(settings.{s['key']}));")
    w("}")
    w("")
    w("} // namespace kl")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        text = f.read()
    try:
        t = Table(text)
        outputs = {
            "main_window/records.h": gen_records(t),
            "main_window/main_window.h": gen_header(t),
            "main_window_generated.cpp": gen_source(t),
        }
        settings_h, settings_cpp = gen_settings(t)
        outputs["main_window/window_settings.h"] = settings_h
        outputs["window_settings.cpp"] = settings_cpp
    except TableError as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 1
    for name, body in outputs.items():
        write_if_changed(os.path.join(argv[2], name), body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
