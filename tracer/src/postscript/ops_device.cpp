// Device settings that printer-oriented prologs read and set: transfer functions,
// black generation, halftone screens. The page is vector output, so none of them
// changes what is drawn; the readers give back neutral values.
#include "operators.h"

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

template <int N>
O pop_n(PsInterpreter& ps)
{
    for (int i = 0; i < N; ++i)
        (void)PS_TRY(ps.pop_operand());
    return O::ok();
}

PsValue empty_procedure(PsInterpreter& ps) { return PsValue::make_array(ps.arena.new_array({}), true); }

O op_current_procedure(PsInterpreter& ps)
{
    ps.push(empty_procedure(ps));
    return O::ok();
}

O op_currentcolortransfer(PsInterpreter& ps)
{
    for (int i = 0; i < 4; ++i)
        ps.push(empty_procedure(ps));
    return O::ok();
}

O op_currentscreen(PsInterpreter& ps)
{
    ps.push(PsValue::make_real(60));
    ps.push(PsValue::make_real(0));
    ps.push(empty_procedure(ps));
    return O::ok();
}

O op_currenthalftone(PsInterpreter& ps)
{
    const Handle d = ps.arena.new_dictionary();
    ps.arena.dict_set(d, ps.arena.intern("HalftoneType"), PsValue::make_integer(1));
    ps.arena.dict_set(d, ps.arena.intern("Frequency"), PsValue::make_real(60));
    ps.arena.dict_set(d, ps.arena.intern("Angle"), PsValue::make_real(0));
    ps.arena.dict_set(d, ps.arena.intern("SpotFunction"), empty_procedure(ps));
    ps.push(PsValue::make_dictionary(d));
    return O::ok();
}

// The page device of a program written for a printer: its page is the bounding
// box, so PageSize is that box's size, and asking for another size changes nothing.
O op_currentpagedevice(PsInterpreter& ps)
{
    const Handle size = ps.arena.new_array({PsValue::make_real(ps.page_rect[2] - ps.page_rect[0]),
                                            PsValue::make_real(ps.page_rect[3] - ps.page_rect[1])});
    const Handle d = ps.arena.new_dictionary();
    ps.arena.dict_set(d, ps.arena.intern("PageSize"), PsValue::make_array(size, false));
    ps.push(PsValue::make_dictionary(d));
    return O::ok();
}

O op_setpagedevice(PsInterpreter& ps)
{
    (void)PS_TRY(ps.pop_dictionary());
    return O::ok();
}

// setcharwidth and setcachedevice(2): a glyph procedure's width, kept for the
// text operator that runs it. The bounding box only sizes a glyph cache. When
// the text is only measured, the procedure has given all that is wanted: it is
// ended here, before it paints, by an outcome that no `stopped` inside it catches.
template <int N>
O glyph_width(PsInterpreter& ps)
{
    const std::vector<double> v = PS_TRY(ps.pop_numbers(N));
    ps.glyph_run.width = std::array<double, 2>{v[0], v[1]};
    if (ps.glyph_run.measuring)
        return O::limit_error(std::string(kGlyphMeasured));
    return O::ok();
}

} // namespace

void add_device_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"settransfer", pop_n<1>}, {"setblackgeneration", pop_n<1>}, {"setundercolorremoval", pop_n<1>},
        {"sethalftone", pop_n<1>}, {"setsmoothness", pop_n<1>}, {"setcolorrendering", pop_n<1>},
        {"setcolortransfer", pop_n<4>}, {"setscreen", pop_n<3>}, {"setcolorscreen", pop_n<12>},
        {"currenttransfer", op_current_procedure}, {"currentblackgeneration", op_current_procedure},
        {"currentundercolorremoval", op_current_procedure},
        {"currentcolortransfer", op_currentcolortransfer}, {"currentscreen", op_currentscreen},
        {"currenthalftone", op_currenthalftone},
        {"currentpagedevice", op_currentpagedevice}, {"setpagedevice", op_setpagedevice},
        {"setcharwidth", glyph_width<2>}, {"setcachedevice", glyph_width<6>}, {"setcachedevice2", glyph_width<10>},
    });
}

} // namespace tracer::postscript
