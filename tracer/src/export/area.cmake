# The writers of scenes: number formatting, PDF 1.7 and EPS (with their own
# serializers; zlib for the compressed streams).
find_package(ZLIB REQUIRED)
kl_tracer_area(export DEPS tracer_scene LIBS ZLIB::ZLIB)
