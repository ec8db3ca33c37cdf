// The platform's identifier tables of the component property stream: the names under which colours,
// font character sets, cursors, font pitch, font quality and font styles are streamed ("clNone",
// "RUSSIAN_CHARSET", "crHandPoint", "fpFixed", "fqClearType", "fsBold"). A value without a name is streamed
// as an integer. Colour values are the platform's 32-bit TColor as a signed number, so the system colours
// (0xFF0000nn) are negative here, as they are in every colour property.
#pragma once

#include "platform/ComponentStreamProps.h"

namespace qzr {

const TIdentTable& ColorIdents();       // standard colours, system colours, clNone, clDefault
const TIdentTable& CharsetIdents();     // font character sets, ANSI_CHARSET ... OEM_CHARSET
const TIdentTable& CursorIdents();      // crDefault ... crHandPoint
const TIdentTable& FontPitchIdents();   // fpDefault, fpVariable, fpFixed
const TIdentTable& FontQualityIdents(); // fqDefault ... fqClearTypeNatural
const TIdentTable& FontStyleIdents();   // set members fsBold, fsItalic, fsUnderline, fsStrikeOut

} // namespace qzr
