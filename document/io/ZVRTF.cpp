// The lowest layer of the RTF reader: the control-word table, the byte source with its read buffer and
// progress reports, the scanner that splits bytes into text, groups, control words and control symbols,
// and the dispatch of a control word by its kind.
#include "document/io/ZVRTF.h"

#include "document/base/ZVFuncs.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"

#include <cstring>
#include <new>

namespace qzr {

// Kinds: 0 characters, 1 Unicode characters (default value = UTF-16 code, code = 8-bit fallback),
// 2 destinations, 3 properties, 4 specials ("bin", "'", "*").
namespace {

// Each row holds the word, its default value, a flag that forces the default, the kind, a code and
// the formatting group. The code's meaning depends on the kind: a byte to output, a destination
// number, a property number or a special's number. So "qc" sets property 44 to 2 whatever number
// follows it, while "fs" sets property 13 to the number read, or to 24 without one. Rows must stay
// in byte order, and RTFKeywordCount has to change along with the number of rows.
constexpr std::array<TZVRTFsymbol, RTFKeywordCount> KeywordTable = {{
    {"\n", 0, false, rtf_kk_Char, 10, rtf_kg_None},
    {"\r", 0, false, rtf_kk_Char, 10, rtf_kg_None},
    {"'", 0, false, rtf_kk_Special, 1, rtf_kg_None},
    {"*", 0, false, rtf_kk_Special, 2, rtf_kg_None},
    {"-", 173, false, rtf_kk_UnicodeChar, 173, rtf_kg_None},
    {"\\", 0, false, rtf_kk_Char, 92, rtf_kg_None},
    {"_", 8209, false, rtf_kk_UnicodeChar, 45, rtf_kg_None},
    {"absnoovrlp", 0, false, rtf_kk_Property, 186, rtf_kg_Para},
    {"additive", 0, false, rtf_kk_Property, 90, rtf_kg_None},
    {"af", 0, false, rtf_kk_Property, 50, rtf_kg_Char},
    {"ansicpg", 0, false, rtf_kk_Property, 64, rtf_kg_None},
    {"author", 0, false, rtf_kk_Destination, 14, rtf_kg_None},
    {"b", 1, false, rtf_kk_Property, 0, rtf_kg_Char},
    {"bin", 0, false, rtf_kk_Special, 0, rtf_kg_None},
    {"bkmkstart", 0, false, rtf_kk_Destination, 12, rtf_kg_None},
    {"blue", 0, false, rtf_kk_Property, 80, rtf_kg_None},
    {"box", 4, true, rtf_kk_Property, 56, rtf_kg_Para},
    {"brdrb", 3, true, rtf_kk_Property, 56, rtf_kg_Para},
    {"brdrcf", 0, false, rtf_kk_Property, 58, rtf_kg_Para},
    {"brdrdash", 6, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrdashd", 9, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrdashdd", 10, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrdashdotstr", 23, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrdashsm", 8, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrdb", 4, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrdot", 5, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdremboss", 24, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrengrave", 24, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrhair", 7, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrinset", 26, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrl", 0, true, rtf_kk_Property, 56, rtf_kg_Para},
    {"brdrnone", 0, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdroutset", 27, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrr", 2, true, rtf_kk_Property, 56, rtf_kg_Para},
    {"brdrs", 1, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrsh", 3, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrt", 1, true, rtf_kk_Property, 56, rtf_kg_Para},
    {"brdrth", 2, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrthtnlg", 19, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrthtnmg", 16, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrthtnsg", 13, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtnthlg", 18, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtnthmg", 15, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtnthsg", 12, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtnthtnlg", 20, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtnthtnmg", 17, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtnthtnsg", 14, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrtriple", 11, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrw", 1, false, rtf_kk_Property, 57, rtf_kg_Para},
    {"brdrwavy", 21, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brdrwavydb", 22, true, rtf_kk_Property, 55, rtf_kg_Para},
    {"brsp", 0, false, rtf_kk_Property, 59, rtf_kg_Para},
    {"bullet", 8226, false, rtf_kk_UnicodeChar, 149, rtf_kg_None},
    {"buptim", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"caps", 1, false, rtf_kk_Property, 12, rtf_kg_Char},
    {"cbpat", 0, false, rtf_kk_Property, 60, rtf_kg_Para},
    {"cell", 0, true, rtf_kk_Property, 144, rtf_kg_None},
    {"cellx", 0, false, rtf_kk_Property, 182, rtf_kg_None},
    {"cf", 0, false, rtf_kk_Property, 14, rtf_kg_Char},
    {"cfpat", 0, false, rtf_kk_Property, 61, rtf_kg_Para},
    {"charscalex", 100, false, rtf_kk_Property, 7, rtf_kg_Char},
    {"chbrdr", 0, true, rtf_kk_Property, 54, rtf_kg_None},
    {"chcbpat", 0, false, rtf_kk_Property, 15, rtf_kg_Char},
    {"chftn", 0, false, rtf_kk_Property, 141, rtf_kg_None},
    {"clbrdrb", 3, true, rtf_kk_Property, 185, rtf_kg_Para},
    {"clbrdrl", 0, true, rtf_kk_Property, 185, rtf_kg_Para},
    {"clbrdrr", 2, true, rtf_kk_Property, 185, rtf_kg_Para},
    {"clbrdrt", 1, true, rtf_kk_Property, 185, rtf_kg_Para},
    {"clcbpat", 0, false, rtf_kk_Property, 178, rtf_kg_None},
    {"clcbpatraw", 0, false, rtf_kk_Property, 178, rtf_kg_None},
    {"clcfpat", 0, false, rtf_kk_Property, 179, rtf_kg_None},
    {"clftsWidth", 0, false, rtf_kk_Property, 177, rtf_kg_None},
    {"clmgf", 1, true, rtf_kk_Property, 174, rtf_kg_None},
    {"clmrg", 2, true, rtf_kk_Property, 174, rtf_kg_None},
    {"clpadb", 0, false, rtf_kk_Property, 195, rtf_kg_None},
    {"clpadfb", 0, false, rtf_kk_Property, 199, rtf_kg_None},
    {"clpadfl", 0, false, rtf_kk_Property, 200, rtf_kg_None},
    {"clpadfr", 0, false, rtf_kk_Property, 201, rtf_kg_None},
    {"clpadft", 0, false, rtf_kk_Property, 202, rtf_kg_None},
    {"clpadl", 0, false, rtf_kk_Property, 196, rtf_kg_None},
    {"clpadr", 0, false, rtf_kk_Property, 197, rtf_kg_None},
    {"clpadt", 0, false, rtf_kk_Property, 198, rtf_kg_None},
    {"clshdng", 0, false, rtf_kk_Property, 180, rtf_kg_None},
    {"cltxbtlr", 2, true, rtf_kk_Property, 175, rtf_kg_None},
    {"cltxtbrl", 1, true, rtf_kk_Property, 175, rtf_kg_None},
    {"clvertalb", 1, true, rtf_kk_Property, 181, rtf_kg_None},
    {"clvertalc", 2, true, rtf_kk_Property, 181, rtf_kg_None},
    {"clvertalt", 0, true, rtf_kk_Property, 181, rtf_kg_None},
    {"clvmgf", 1, true, rtf_kk_Property, 173, rtf_kg_None},
    {"clvmrg", 2, true, rtf_kk_Property, 173, rtf_kg_None},
    {"clwWidth", 0, false, rtf_kk_Property, 176, rtf_kg_None},
    {"colortbl", 0, false, rtf_kk_Destination, 7, rtf_kg_None},
    {"cols", 1, false, rtf_kk_Property, 24, rtf_kg_None},
    {"column", 0, false, rtf_kk_Char, 10, rtf_kg_None},
    {"comment", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"creatim", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"cs", 0, false, rtf_kk_Property, 84, rtf_kg_Char},
    {"deff", 0, false, rtf_kk_Property, 51, rtf_kg_None},
    {"deflang", 0, false, rtf_kk_Property, 18, rtf_kg_None},
    {"dibitmap", 6, true, rtf_kk_Property, 102, rtf_kg_None},
    {"dn", 6, false, rtf_kk_Property, 11, rtf_kg_Char},
    {"do", 0, false, rtf_kk_Destination, 48, rtf_kg_None},
    {"doccomm", 0, false, rtf_kk_Destination, 16, rtf_kg_None},
    {"dptxbxtext", 0, false, rtf_kk_Destination, 49, rtf_kg_None},
    {"ds", 0, false, rtf_kk_Property, 86, rtf_kg_None},
    {"emdash", 8212, false, rtf_kk_UnicodeChar, 151, rtf_kg_None},
    {"emfblip", 0, true, rtf_kk_Property, 102, rtf_kg_None},
    {"emspace", 8195, false, rtf_kk_UnicodeChar, 32, rtf_kg_None},
    {"endash", 8211, false, rtf_kk_UnicodeChar, 150, rtf_kg_None},
    {"enspace", 8194, false, rtf_kk_UnicodeChar, 32, rtf_kg_None},
    {"expndtw", 0, false, rtf_kk_Property, 8, rtf_kg_Char},
    {"f", 0, false, rtf_kk_Property, 49, rtf_kg_Char},
    {"facingp", 1, true, rtf_kk_Property, 39, rtf_kg_None},
    {"fbidi", 7, true, rtf_kk_Property, 81, rtf_kg_None},
    {"fcharset", 0, false, rtf_kk_Property, 82, rtf_kg_Char},
    {"fdecor", 5, true, rtf_kk_Property, 81, rtf_kg_None},
    {"fi", 0, false, rtf_kk_Property, 23, rtf_kg_Para},
    {"field", 0, false, rtf_kk_Destination, 17, rtf_kg_None},
    {"fldinst", 0, false, rtf_kk_Destination, 18, rtf_kg_None},
    {"fldrslt", 0, false, rtf_kk_Destination, 19, rtf_kg_None},
    {"fmodern", 3, true, rtf_kk_Property, 81, rtf_kg_None},
    {"fnil", 0, true, rtf_kk_Property, 81, rtf_kg_None},
    {"fonttbl", 0, false, rtf_kk_Destination, 5, rtf_kg_None},
    {"footer", 0, false, rtf_kk_Destination, 22, rtf_kg_None},
    {"footerf", 0, false, rtf_kk_Destination, 28, rtf_kg_None},
    {"footerl", 0, false, rtf_kk_Destination, 24, rtf_kg_None},
    {"footerr", 0, false, rtf_kk_Destination, 26, rtf_kg_None},
    {"footery", 720, false, rtf_kk_Property, 28, rtf_kg_None},
    {"footnote", 0, false, rtf_kk_Destination, 29, rtf_kg_None},
    {"froman", 1, true, rtf_kk_Property, 81, rtf_kg_None},
    {"fs", 24, false, rtf_kk_Property, 13, rtf_kg_Char},
    {"fscript", 4, true, rtf_kk_Property, 81, rtf_kg_None},
    {"fswiss", 2, true, rtf_kk_Property, 81, rtf_kg_None},
    {"ftech", 6, true, rtf_kk_Property, 81, rtf_kg_None},
    {"ftnalt", 0, false, rtf_kk_Property, 140, rtf_kg_None},
    {"ftncn", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"ftnrestart", 0, true, rtf_kk_Property, 142, rtf_kg_None},
    {"ftnrstcont", 0, true, rtf_kk_Property, 142, rtf_kg_None},
    {"ftnrstpg", 1, true, rtf_kk_Property, 142, rtf_kg_None},
    {"ftnsep", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"ftnsepc", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"green", 0, false, rtf_kk_Property, 79, rtf_kg_None},
    {"header", 0, false, rtf_kk_Destination, 21, rtf_kg_None},
    {"headerf", 0, false, rtf_kk_Destination, 27, rtf_kg_None},
    {"headerl", 0, false, rtf_kk_Destination, 23, rtf_kg_None},
    {"headerr", 0, false, rtf_kk_Destination, 25, rtf_kg_None},
    {"headery", 720, false, rtf_kk_Property, 27, rtf_kg_None},
    {"highlight", 0, false, rtf_kk_Property, 16, rtf_kg_Char},
    {"i", 1, false, rtf_kk_Property, 1, rtf_kg_Char},
    {"ilvl", 1, false, rtf_kk_Property, 139, rtf_kg_Para},
    {"info", 0, false, rtf_kk_Destination, 13, rtf_kg_None},
    {"intbl", 0, false, rtf_kk_Property, 145, rtf_kg_None},
    {"itap", 1, false, rtf_kk_Property, 146, rtf_kg_None},
    {"jclisttab", 0, false, rtf_kk_Property, 77, rtf_kg_Para},
    {"jpegblip", 2, true, rtf_kk_Property, 102, rtf_kg_None},
    {"keep", 1, true, rtf_kk_Property, 72, rtf_kg_Para},
    {"keepn", 1, true, rtf_kk_Property, 73, rtf_kg_Para},
    {"keywords", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"landscape", 1, true, rtf_kk_Property, 41, rtf_kg_None},
    {"lang", 0, false, rtf_kk_Property, 17, rtf_kg_Char},
    {"lastrow", 0, true, rtf_kk_Property, 147, rtf_kg_None},
    {"ldblquote", 8220, false, rtf_kk_UnicodeChar, 147, rtf_kg_None},
    {"levelfollow", 0, false, rtf_kk_Property, 133, rtf_kg_None},
    {"levelindent", 0, false, rtf_kk_Property, 131, rtf_kg_None},
    {"leveljc", 0, false, rtf_kk_Property, 129, rtf_kg_None},
    {"levellegal", 1, false, rtf_kk_Property, 134, rtf_kg_None},
    {"levelnfc", 0, false, rtf_kk_Property, 128, rtf_kg_None},
    {"levelnorestart", 1, false, rtf_kk_Property, 135, rtf_kg_None},
    {"levelnumbers", 0, false, rtf_kk_Destination, 39, rtf_kg_None},
    {"levelold", 1, false, rtf_kk_Property, 130, rtf_kg_None},
    {"levelspace", 0, false, rtf_kk_Property, 132, rtf_kg_None},
    {"levelstartat", 1, false, rtf_kk_Property, 127, rtf_kg_None},
    {"leveltext", 0, false, rtf_kk_Destination, 38, rtf_kg_None},
    {"lfolevel", 0, false, rtf_kk_Destination, 42, rtf_kg_None},
    {"li", 0, false, rtf_kk_Property, 21, rtf_kg_Para},
    {"line", 0, false, rtf_kk_Char, 13, rtf_kg_None},
    {"list", 0, false, rtf_kk_Destination, 35, rtf_kg_None},
    {"listid", 0, false, rtf_kk_Property, 123, rtf_kg_None},
    {"listlevel", 0, false, rtf_kk_Destination, 37, rtf_kg_None},
    {"listname", 0, false, rtf_kk_Destination, 36, rtf_kg_None},
    {"listoverride", 0, false, rtf_kk_Destination, 41, rtf_kg_None},
    {"listoverridecount", 0, false, rtf_kk_Property, 136, rtf_kg_None},
    {"listoverridestartat", 1, false, rtf_kk_Property, 138, rtf_kg_None},
    {"listoverridetable", 0, false, rtf_kk_Destination, 40, rtf_kg_None},
    {"listsimple", 1, false, rtf_kk_Property, 125, rtf_kg_None},
    {"listtable", 0, false, rtf_kk_Destination, 34, rtf_kg_None},
    {"listtext", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"lquote", 8216, false, rtf_kk_UnicodeChar, 145, rtf_kg_None},
    {"ls", 1, false, rtf_kk_Property, 137, rtf_kg_Para},
    {"ltrch", 1, true, rtf_kk_Property, 6, rtf_kg_Char},
    {"ltrpar", 1, true, rtf_kk_Property, 45, rtf_kg_Para},
    {"mac", 10000, true, rtf_kk_Property, 64, rtf_kg_None},
    {"macpict", 3, true, rtf_kk_Property, 102, rtf_kg_None},
    {"margb", 1440, false, rtf_kk_Property, 35, rtf_kg_None},
    {"margl", 1800, false, rtf_kk_Property, 32, rtf_kg_None},
    {"margmirror", 1, true, rtf_kk_Property, 40, rtf_kg_None},
    {"margr", 1800, false, rtf_kk_Property, 33, rtf_kg_None},
    {"margt", 1440, false, rtf_kk_Property, 34, rtf_kg_None},
    {"nestcell", 1, true, rtf_kk_Property, 144, rtf_kg_None},
    {"nestrow", 1, true, rtf_kk_Property, 143, rtf_kg_None},
    {"nesttableprops", 0, false, rtf_kk_Destination, 20, rtf_kg_None},
    {"nonesttables", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"nonshppict", 0, false, rtf_kk_Destination, 2, rtf_kg_None},
    {"nosupersub", 0, true, rtf_kk_Property, 9, rtf_kg_Char},
    {"objautlink", 2, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objdata", 0, false, rtf_kk_Destination, 44, rtf_kg_None},
    {"object", 0, false, rtf_kk_Destination, 43, rtf_kg_None},
    {"objemb", 0, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objh", 0, false, rtf_kk_Property, 107, rtf_kg_None},
    {"objhtml", 6, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objicemb", 5, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objlink", 1, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objocx", 7, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objpub", 4, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objsub", 3, true, rtf_kk_Property, 105, rtf_kg_None},
    {"objw", 0, false, rtf_kk_Property, 106, rtf_kg_None},
    {"operator", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"outlinelevel", -1, false, rtf_kk_Property, 63, rtf_kg_Para},
    {"page", 0, false, rtf_kk_Property, 67, rtf_kg_None},
    {"paperh", 15840, false, rtf_kk_Property, 31, rtf_kg_None},
    {"paperw", 12240, false, rtf_kk_Property, 30, rtf_kg_None},
    {"par", 0, false, rtf_kk_Char, 10, rtf_kg_None},
    {"pard", 0, false, rtf_kk_Property, 46, rtf_kg_Para},
    {"pc", 437, true, rtf_kk_Property, 64, rtf_kg_None},
    {"pca", 850, true, rtf_kk_Property, 64, rtf_kg_None},
    {"pgndec", 0, true, rtf_kk_Property, 38, rtf_kg_None},
    {"pgnlcltr", 4, true, rtf_kk_Property, 38, rtf_kg_None},
    {"pgnlcrm", 2, true, rtf_kk_Property, 38, rtf_kg_None},
    {"pgnstart", 1, false, rtf_kk_Property, 36, rtf_kg_None},
    {"pgnucltr", 3, true, rtf_kk_Property, 38, rtf_kg_None},
    {"pgnucrm", 1, true, rtf_kk_Property, 38, rtf_kg_None},
    {"pgnx", 0, false, rtf_kk_Property, 25, rtf_kg_None},
    {"pgny", 0, false, rtf_kk_Property, 26, rtf_kg_None},
    {"picbmp", 1, false, rtf_kk_Property, 104, rtf_kg_None},
    {"pich", 0, false, rtf_kk_Property, 94, rtf_kg_None},
    {"pichgoal", 0, false, rtf_kk_Property, 98, rtf_kg_None},
    {"picscalex", 100, false, rtf_kk_Property, 95, rtf_kg_None},
    {"picscaley", 100, false, rtf_kk_Property, 96, rtf_kg_None},
    {"pict", 0, false, rtf_kk_Destination, 3, rtf_kg_None},
    {"picw", 0, false, rtf_kk_Property, 93, rtf_kg_None},
    {"picwgoal", 0, false, rtf_kk_Property, 97, rtf_kg_None},
    {"plain", 0, false, rtf_kk_Property, 47, rtf_kg_Char},
    {"pmmetafile", 4, true, rtf_kk_Property, 102, rtf_kg_None},
    {"pn", 0, false, rtf_kk_Destination, 32, rtf_kg_None},
    {"pnb", 1, false, rtf_kk_Property, 111, rtf_kg_None},
    {"pncf", 0, false, rtf_kk_Property, 115, rtf_kg_None},
    {"pndec", 1, true, rtf_kk_Property, 110, rtf_kg_None},
    {"pnf", 0, false, rtf_kk_Property, 116, rtf_kg_None},
    {"pnfs", 0, false, rtf_kk_Property, 117, rtf_kg_None},
    {"pngblip", 1, true, rtf_kk_Property, 102, rtf_kg_None},
    {"pnhang", 1, false, rtf_kk_Property, 109, rtf_kg_None},
    {"pni", 1, false, rtf_kk_Property, 112, rtf_kg_None},
    {"pnindent", 0, false, rtf_kk_Property, 118, rtf_kg_None},
    {"pnlcltr", 2, true, rtf_kk_Property, 110, rtf_kg_None},
    {"pnlcrm", 4, true, rtf_kk_Property, 110, rtf_kg_None},
    {"pnlvl", 1, false, rtf_kk_Property, 108, rtf_kg_None},
    {"pnlvlblt", 11, true, rtf_kk_Property, 108, rtf_kg_None},
    {"pnlvlbody", 10, true, rtf_kk_Property, 108, rtf_kg_None},
    {"pnqc", 2, true, rtf_kk_Property, 120, rtf_kg_None},
    {"pnql", 0, true, rtf_kk_Property, 120, rtf_kg_None},
    {"pnqr", 1, true, rtf_kk_Property, 120, rtf_kg_None},
    {"pnseclvl", 1, false, rtf_kk_Property, 122, rtf_kg_None},
    {"pnsp", 0, false, rtf_kk_Property, 119, rtf_kg_None},
    {"pnstart", 1, false, rtf_kk_Property, 121, rtf_kg_None},
    {"pnstrike", 1, false, rtf_kk_Property, 114, rtf_kg_None},
    {"pntext", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"pntxta", 0, false, rtf_kk_Destination, 30, rtf_kg_None},
    {"pntxtb", 0, false, rtf_kk_Destination, 31, rtf_kg_None},
    {"pnucltr", 3, true, rtf_kk_Property, 110, rtf_kg_None},
    {"pnucrm", 5, true, rtf_kk_Property, 110, rtf_kg_None},
    {"pnul", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnuld", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnuld", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnuldash", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnuldashd", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnuldashdd", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnuldb", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnulhair", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnulnone", 0, true, rtf_kk_Property, 113, rtf_kg_None},
    {"pnulth", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnulw", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"pnulwave", 1, false, rtf_kk_Property, 113, rtf_kg_None},
    {"printim", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"private1", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"qc", 2, true, rtf_kk_Property, 44, rtf_kg_Para},
    {"qj", 3, true, rtf_kk_Property, 44, rtf_kg_Para},
    {"ql", 0, true, rtf_kk_Property, 44, rtf_kg_Para},
    {"qmspace", 8197, false, rtf_kk_UnicodeChar, 32, rtf_kg_None},
    {"qr", 1, true, rtf_kk_Property, 44, rtf_kg_Para},
    {"rdblquote", 8221, false, rtf_kk_UnicodeChar, 148, rtf_kg_None},
    {"red", 0, false, rtf_kk_Property, 78, rtf_kg_None},
    {"result", 0, false, rtf_kk_Destination, 45, rtf_kg_None},
    {"revtim", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"ri", 0, false, rtf_kk_Property, 22, rtf_kg_Para},
    {"row", 0, true, rtf_kk_Property, 143, rtf_kg_None},
    {"rquote", 8217, false, rtf_kk_UnicodeChar, 146, rtf_kg_None},
    {"rtlch", 2, true, rtf_kk_Property, 6, rtf_kg_Char},
    {"rtlpar", 2, true, rtf_kk_Property, 45, rtf_kg_Para},
    {"rxe", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"s", 0, false, rtf_kk_Property, 83, rtf_kg_None},
    {"sa", 0, false, rtf_kk_Property, 53, rtf_kg_Para},
    {"sb", 0, false, rtf_kk_Property, 52, rtf_kg_Para},
    {"sbasedon", 0, false, rtf_kk_Property, 87, rtf_kg_None},
    {"sbkcol", 1, true, rtf_kk_Property, 37, rtf_kg_None},
    {"sbkeven", 2, true, rtf_kk_Property, 37, rtf_kg_None},
    {"sbknone", 0, true, rtf_kk_Property, 37, rtf_kg_None},
    {"sbkodd", 3, true, rtf_kk_Property, 37, rtf_kg_None},
    {"sbkpage", 4, true, rtf_kk_Property, 37, rtf_kg_None},
    {"sect", 0, false, rtf_kk_Property, 194, rtf_kg_None},
    {"sectd", 0, false, rtf_kk_Property, 48, rtf_kg_None},
    {"shading", 0, false, rtf_kk_Property, 62, rtf_kg_Para},
    {"shidden", 0, false, rtf_kk_Property, 91, rtf_kg_None},
    {"shppict", 0, false, rtf_kk_Destination, 1, rtf_kg_None},
    {"sl", 240, false, rtf_kk_Property, 19, rtf_kg_Para},
    {"slink", 0, false, rtf_kk_Property, 88, rtf_kg_None},
    {"slmult", 1, false, rtf_kk_Property, 20, rtf_kg_Para},
    {"snext", 0, false, rtf_kk_Property, 89, rtf_kg_None},
    {"sqformat", 0, false, rtf_kk_Property, 92, rtf_kg_None},
    {"strike", 1, false, rtf_kk_Property, 2, rtf_kg_Char},
    {"stylesheet", 0, false, rtf_kk_Destination, 6, rtf_kg_None},
    {"sub", 1, true, rtf_kk_Property, 9, rtf_kg_Char},
    {"subject", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"super", 2, true, rtf_kk_Property, 9, rtf_kg_Char},
    {"tab", 0, false, rtf_kk_Char, 9, rtf_kg_None},
    {"tc", 0, false, rtf_kk_Destination, 4, rtf_kg_None},
    {"title", 0, false, rtf_kk_Destination, 15, rtf_kg_None},
    {"titlepg", 1, false, rtf_kk_Property, 29, rtf_kg_None},
    {"tldot", 1, true, rtf_kk_Property, 76, rtf_kg_Para},
    {"tleq", 5, true, rtf_kk_Property, 76, rtf_kg_Para},
    {"tlhyph", 3, true, rtf_kk_Property, 76, rtf_kg_Para},
    {"tlmdot", 2, true, rtf_kk_Property, 76, rtf_kg_Para},
    {"tlth", 4, true, rtf_kk_Property, 76, rtf_kg_Para},
    {"tlul", 4, true, rtf_kk_Property, 76, rtf_kg_Para},
    {"tqc", 2, true, rtf_kk_Property, 75, rtf_kg_Para},
    {"tqdec", 3, true, rtf_kk_Property, 75, rtf_kg_Para},
    {"tqr", 1, true, rtf_kk_Property, 75, rtf_kg_Para},
    {"trbrdrb", 3, true, rtf_kk_Property, 183, rtf_kg_Para},
    {"trbrdrh", 0, true, rtf_kk_Property, 184, rtf_kg_Para},
    {"trbrdrl", 0, true, rtf_kk_Property, 183, rtf_kg_Para},
    {"trbrdrr", 2, true, rtf_kk_Property, 183, rtf_kg_Para},
    {"trbrdrt", 1, true, rtf_kk_Property, 183, rtf_kg_Para},
    {"trbrdrv", 0, true, rtf_kk_Property, 184, rtf_kg_Para},
    {"trftsWidth", 0, false, rtf_kk_Property, 171, rtf_kg_None},
    {"trgaph", 0, false, rtf_kk_Property, 150, rtf_kg_None},
    {"trhdr", 1, false, rtf_kk_Property, 153, rtf_kg_None},
    {"trkeep", 0, false, rtf_kk_Property, 172, rtf_kg_None},
    {"trleft", 0, false, rtf_kk_Property, 151, rtf_kg_None},
    {"trowd", 0, false, rtf_kk_Property, 148, rtf_kg_None},
    {"trpaddb", 0, false, rtf_kk_Property, 157, rtf_kg_None},
    {"trpaddfb", 0, false, rtf_kk_Property, 161, rtf_kg_None},
    {"trpaddfl", 0, false, rtf_kk_Property, 158, rtf_kg_None},
    {"trpaddfr", 0, false, rtf_kk_Property, 159, rtf_kg_None},
    {"trpaddft", 0, false, rtf_kk_Property, 160, rtf_kg_None},
    {"trpaddl", 0, false, rtf_kk_Property, 154, rtf_kg_None},
    {"trpaddr", 0, false, rtf_kk_Property, 155, rtf_kg_None},
    {"trpaddt", 0, false, rtf_kk_Property, 156, rtf_kg_None},
    {"trqc", 2, true, rtf_kk_Property, 149, rtf_kg_None},
    {"trql", 0, true, rtf_kk_Property, 149, rtf_kg_None},
    {"trqr", 1, true, rtf_kk_Property, 149, rtf_kg_None},
    {"trrh", 0, false, rtf_kk_Property, 152, rtf_kg_None},
    {"trspdb", 0, false, rtf_kk_Property, 165, rtf_kg_None},
    {"trspdfb", 0, false, rtf_kk_Property, 169, rtf_kg_None},
    {"trspdfl", 0, false, rtf_kk_Property, 166, rtf_kg_None},
    {"trspdfr", 0, false, rtf_kk_Property, 167, rtf_kg_None},
    {"trspdft", 0, false, rtf_kk_Property, 168, rtf_kg_None},
    {"trspdl", 0, false, rtf_kk_Property, 162, rtf_kg_None},
    {"trspdr", 0, false, rtf_kk_Property, 163, rtf_kg_None},
    {"trspdt", 0, false, rtf_kk_Property, 164, rtf_kg_None},
    {"trwWidth", 0, false, rtf_kk_Property, 170, rtf_kg_None},
    {"ts", 0, false, rtf_kk_Property, 85, rtf_kg_None},
    {"tx", 0, false, rtf_kk_Property, 74, rtf_kg_Para},
    {"u", 0, false, rtf_kk_Property, 65, rtf_kg_None},
    {"uc", 1, false, rtf_kk_Property, 66, rtf_kg_Char},
    {"ud", 0, false, rtf_kk_Destination, 47, rtf_kg_None},
    {"ul", 1, false, rtf_kk_Property, 3, rtf_kg_Char},
    {"ulc", 0, false, rtf_kk_Property, 5, rtf_kg_Char},
    {"uld", 3, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"uldash", 5, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"uldashd", 9, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"uldashdd", 11, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"uldb", 2, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulldash", 7, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulnone", 0, true, rtf_kk_Property, 3, rtf_kg_Char},
    {"ulth", 1, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulthd", 4, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulthdash", 6, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulthdashd", 10, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulthdashdd", 12, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"ulthldash", 8, false, rtf_kk_Property, 4, rtf_kg_Char},
    {"up", 6, false, rtf_kk_Property, 10, rtf_kg_Char},
    {"upr", 0, false, rtf_kk_Destination, 46, rtf_kg_None},
    {"v", 1, false, rtf_kk_Property, 71, rtf_kg_Char},
    {"viewscale", 100, false, rtf_kk_Property, 42, rtf_kg_None},
    {"viewzk", 0, false, rtf_kk_Property, 43, rtf_kg_None},
    {"wbitmap", 7, true, rtf_kk_Property, 102, rtf_kg_None},
    {"wbmbitspixel", 1, false, rtf_kk_Property, 100, rtf_kg_None},
    {"wbmplanes", 1, false, rtf_kk_Property, 101, rtf_kg_None},
    {"wbmwidthbytes", 0, false, rtf_kk_Property, 99, rtf_kg_None},
    {"wmetafile", 1, false, rtf_kk_Property, 103, rtf_kg_None},
    {"zevovevecbh", 0, false, rtf_kk_Property, 189, rtf_kg_None},
    {"zevovevecbhtw", 0, false, rtf_kk_Property, 192, rtf_kg_None},
    {"zevovevecbw", 0, false, rtf_kk_Property, 188, rtf_kg_None},
    {"zevovevecbwtw", 0, false, rtf_kk_Property, 191, rtf_kg_None},
    {"zevovevetbw", 0, false, rtf_kk_Property, 190, rtf_kg_None},
    {"zevovevetbwtw", 0, false, rtf_kk_Property, 193, rtf_kg_None},
    {"zwj", 8205, false, rtf_kk_UnicodeChar, 0, rtf_kg_None},
    {"zwnj", 8204, false, rtf_kk_UnicodeChar, 0, rtf_kg_None},
    {"{", 0, false, rtf_kk_Char, 123, rtf_kg_None},
    {"}", 0, false, rtf_kk_Char, 125, rtf_kg_None},
    {"~", 0, false, rtf_kk_Char, 160, rtf_kg_None},
}};

// Orders two zero-terminated words by unsigned byte values, the same order memcmp gives in
// CompareWith; the sort check and the search must agree on it. It is a hand-written loop so that
// it can run at compile time. A word sorts before its own extensions, because the closing zero is
// smaller than any letter: "b" comes before "bin".
constexpr int KeywordCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both bytes are equal here, so a zero means that both words ended together.
    if (ca == 0) return 0;
  }
}

// Compares each row with the one before it. Only a descending pair fails, so equal neighbours
// pass; "pnuld" is listed twice with identical rows, and it makes no difference which of them a
// search finds.
constexpr bool KeywordsSorted() {
  for (size_t i = 1; i < RTFKeywordCount; ++i)
    if (KeywordCompare(KeywordTable[i - 1].Keyword, KeywordTable[i].Keyword) > 0) return false;
  return true;
}
// A row inserted out of order stops the build here; without this check the bisection would
// silently miss words that are in the table.
static_assert(KeywordsSorted(), "the control-word table is searched by bisection and must stay sorted");

// Tells where a table word stands relative to the word searched for: -1 before it, 0 equal, 1
// after it. The searched word comes with a length and needs no closing zero, so only the common
// length is compared as bytes.
int CompareWith(const char* tableWord, std::string_view keyword) {
  const size_t n = std::strlen(tableWord);
  const int c = std::memcmp(tableWord, keyword.data(), std::min(n, keyword.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  // With the common part equal, the shorter word sorts first: table word "b" against "bin"
  // compares one byte, finds it equal and answers -1 because 1 < 3.
  return n == keyword.size() ? 0 : (n < keyword.size() ? -1 : 1);
}

// Plain ASCII ranges, independent of the locale, so a byte of 128 or more ends a control word.
// Capitals count as letters because some words contain them, such as "clftsWidth"; the search is
// case-sensitive.
bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Takes an unsigned byte, so that bytes from 128 up do not turn into negative values in the
// comparison.
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

// The table under the name the rest of the reader uses. It has the same order as KeywordTable, so
// the sort check made on that one holds for the bisection in FindRTFKeyword, and an index found
// there is valid here.
const std::array<TZVRTFsymbol, RTFKeywordCount> RTFKeywords = KeywordTable;

// The most bytes Refill asks the stream for at once, and the size ReadRTFStream gives the buffer;
// the two must stay the same, since Refill reads straight into the buffer.
constexpr size_t RTFBufferSize = 4096;
// Refills between two looks at the progress. With full buffers that is 500 * 4096 = 2,048,000
// bytes, so a stream shorter than about 2 MB gets its starting and ending reports but none in
// between.
constexpr int RTFProgressRefills = 500;
// Streams of up to this many bytes, five full buffers, are read without any progress report.
constexpr int64_t RTFProgressThreshold = 20480;

// ----- Byte source ---------------------------------------------------------------------------------------
bool TZVRTFReader::Refill() {
  // The countdown runs only while progress is on, which requires a size above
  // RTFProgressThreshold; the division by FSize below therefore never meets a zero.
  if (FProgressOn && --FCountdown <= 0) {
    FCountdown = RTFProgressRefills;
    const int64_t pos = FStream->GetPosition();
    // Rounded to the nearest percent by adding half the size before dividing. On the 500th refill
    // of a 4,000,000 byte stream read from its start, pos is 499 * 4096 = 2,043,904, and
    // (204,390,400 + 2,000,000) / 4,000,000 gives 51. The cap at 100 keeps the value within its
    // byte.
    const auto percent = static_cast<uint8_t>(std::min<int64_t>(100, (pos * 100 + FSize / 2) / FSize));
    // An unchanged percentage is not reported again; in a very large stream many looks fall within
    // the same percent.
    if (percent != FLastPercent) {
      FLastPercent = percent;
      OnProgress(*this, zvprtfprRunning, percent);
    }
  }
  // The amount left is worked out from the stream's own position, so reading starts wherever the
  // caller left the stream. The size was taken once at the start; data appended during the read is
  // not picked up.
  const int64_t left = FSize - FStream->GetPosition();
  // The buffer fields stay as they are at the end of the data, still used up, so asking again
  // simply gives the same answer.
  if (left <= 0) return false;
  const int64_t got = FStream->Read(FBuffer.data(), std::min<int64_t>(RTFBufferSize, left));
  // A read that delivers nothing although bytes should be left gives an empty buffer, which the
  // callers take as the end of the data. A short read is fine: only the bytes received count as
  // filled.
  FBufLen = got > 0 ? static_cast<size_t>(got) : 0;
  FBufPos = 0;
  return FBufLen > 0;
}

// Tells whether another byte can be had, and loads the next buffer when the current one is used
// up. So it is more than a query: it can move the stream and call the progress handler. A
// pushed-back byte counts as data still to come, even behind the last byte of the stream.
bool TZVRTFReader::AtRTFEnd() {
  if (FPushedBack || FBufPos < FBufLen) return false;
  return !Refill();
}

// Delivers the next byte and remembers it in FLastByte. That copy is what makes pushing back work
// across a refill: the byte is given again from FLastByte, not from the buffer, whose contents may
// have been replaced. Only one byte can be pushed back at a time.
uint8_t TZVRTFReader::NextRTFChar() {
  if (FPushedBack) {
    FPushedBack = false;
    return FLastByte;
  }
  // The 0 given at the end looks just like a zero byte in the data, so it cannot serve as an end
  // mark.
  if (FBufPos >= FBufLen && !Refill()) return FLastByte = 0; // callers ask AtRTFEnd first
  return FLastByte = FBuffer[FBufPos++];
}

// ----- Entry points --------------------------------------------------------------------------------------
TZVRTFReadResult TZVRTFReader::ReadRTFFile(const UnicodeString& fileName) {
  std::unique_ptr<TFileStream> file;
  try {
    // Other programs may go on reading the file but not write to it while it is being read. Any
    // exception raised here, whatever its cause, becomes rtf_rr_CannotOpenFile, and no progress is
    // reported.
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    return rtf_rr_CannotOpenFile;
  }
  return ReadRTFStream(*file);
}

// Runs one whole read: prepares the state, lets RunRTFScanner work through the data, finishes what
// a failure left open, then frees the buffer and reports the end. Exceptions from the stream, the
// scanner or a handler do not reach the caller but come back as rtf_rr_Exception. The stream is
// borrowed and is left at the point reading got to.
TZVRTFReadResult TZVRTFReader::ReadRTFStream(TStream& stream) {
  TZVRTFReadResult result = rtf_rr_Ok;
  FStream = &stream;
  try {
    // Taken before anything else because the end of the data and every percentage are measured
    // against it; a stream that cannot tell its size fails inside the try block.
    FSize = stream.GetSize();
    ResetState();
    FBuffer.assign(RTFBufferSize, 0);
    // Equal positions mean an empty buffer, so the first AtRTFEnd loads the first block.
    FBufLen = FBufPos = 0;
    // Decided once per read, so a read that announced its start also announces its end. The
    // handler is tested here, and the later calls rely on this flag instead of testing it again.
    FProgressOn = FSize > RTFProgressThreshold && OnProgress;
    if (FProgressOn) OnProgress(*this, zvprtfprStarting, 0);
    // The starting report stands for 0 percent, so a running report of 0 is held back as
    // unchanged.
    FLastPercent = 0;
    FCountdown = RTFProgressRefills;
    result = RunRTFScanner();
  } catch (...) {
    result = rtf_rr_Exception;
  }
  // Must come before the stream pointer is cleared and before the ending report, since the text
  // and table ends it delivers still belong to the read.
  if (result != rtf_rr_Ok) result = EndAfterFailure(result);
  FBuffer.clear();
  // Clearing alone would keep the memory for as long as the reader lives.
  FBuffer.shrink_to_fit();
  if (FProgressOn) {
    try {
      OnProgress(*this, zvprtfprEnding, 0);
    } catch (...) {
      // A handler that raises in the ending report fails a read that went well, but does not hide
      // an earlier failure code.
      if (result == rtf_rr_Ok) result = rtf_rr_Exception;
    }
  }
  // The stream belongs to the caller and may be gone after the return, so no pointer to it is
  // kept.
  FStream = nullptr;
  return result;
}

// ----- Scanner -------------------------------------------------------------------------------------------
TZVRTFReadResult TZVRTFReader::RunRTFScanner() {
  // The end has to be asked for before each byte, as NextRTFChar answers 0 both for the end and
  // for a zero byte.
  while (!AtRTFEnd()) {
    const uint8_t c = NextRTFChar();
    TZVRTFReadResult r = rtf_rr_Ok;
    // Read afresh for every byte, since the control word handled just before may have changed it.
    const uint8_t state = FState.ScannerState;
    // Binary data is tested before everything else: its bytes may happen to be braces, backslashes
    // or line ends and must not be taken as RTF.
    if (state == 1) {
      r = OutputRTFChar(c);
      if (r != rtf_rr_Ok) return r;
      continue;
    }
    // Line ends in RTF only break up the file and are not text; they are passed over even between
    // the two digits of a hex pair. A line end right after a backslash does not come here, as
    // ScanRTFControlWord reads it as a control symbol.
    if (c == 10 || c == 13) continue;
    if (c == '\\') {
      r = ScanRTFControlWord();
    } else if (c == '{') {
      // FSkipCount is the number of fallback characters still to be dropped after a Unicode
      // character. A brace ends that run, so a missing fallback cannot swallow text beyond the
      // group's edge.
      FSkipCount = 0;
      r = PushRTFGroup();
    } else if (c == '}') {
      FSkipCount = 0;
      r = PopRTFGroup();
      // The outermost group has closed, so the document is complete; bytes behind it, such as
      // padding, do no harm. The break still leads through EndSteps.
      if (r == rtf_rr_Ok && FDepth == 0) break; // the rest of the stream is not read
    } else if (state == 0) {
      if (FSkipCount > 0)
        --FSkipCount;
      else
        r = OutputRTFChar(c);
    } else if (state == 2) {
      const int digit = HexDigitValue(c);
      // In this state only hex digits are left to be expected; for any other byte HexDigitValue
      // answers a negative number and the read fails.
      if (digit < 0) return rtf_rr_BadHexDigit;
      // The first digit moves up four bits when the second arrives: for "\'e9" the value is 14
      // after "e" and 14 * 16 + 9 = 233 after "9".
      FHexValue = static_cast<uint8_t>((FHexValue << 4) + digit);
      if (++FHexDigits == 2) {
        // Copied because the fields are cleared for the next pair before the byte goes out.
        const uint8_t value = FHexValue;
        FState.ScannerState = 0;
        FHexValue = 0;
        FHexDigits = 0;
        // The whole pair counts as one fallback character, so "\'e9" uses up one skip and not two
        // or four.
        if (FSkipCount > 0)
          --FSkipCount;
        else
          r = OutputRTFChar(value);
      }
    } else {
      return rtf_rr_BadState;
    }
    if (r != rtf_rr_Ok) return r;
  }
  // Reached when the data ran out or the outermost group closed; this is where braces that do not
  // match are found out.
  return EndSteps();
}

// Completes a read whose scan met no error: reports what is still pending, ends open tables, and
// only then judges the brace depth. The order matters, because a document with unclosed groups
// should still deliver its content before the failure code is returned.
TZVRTFReadResult TZVRTFReader::EndSteps() {
  DoUpdateMarker();
  // Data that ends inside a group: its last text belongs where it was read (a table's cell), before the
  // forced ends.
  if (FDepth > 0 && HasPendingText()) {
    const TZVRTFReadResult r = FlushRTFText(0, false, false);
    if (r != rtf_rr_Ok) return r;
  }
  // One forced end for each table still open, so a handler that tracks nesting gets as many ends
  // as there are open tables.
  for (int i = 0; i < FOpenTables; ++i) DoTable(zvf_tbl_TableForcedEnd);
  // When an unclosed group makes this function fail, EndAfterFailure runs next and looks at the
  // same counter; the zero keeps it from ending these tables a second time.
  FOpenTables = 0;
  FSectionBreakPending = false;
  // The last colour entry is dropped here, after the scan, so nothing that still reads text may
  // run with the shortened list expected to be whole. The test is needed because removing from an
  // empty list is undefined.
  if (!Colors.Items.empty()) Colors.Items.pop_back();
  // A negative depth means that more groups were closed than opened, a positive one that the data
  // ended inside a group.
  if (FDepth < 0) return rtf_rr_ExtraCloseBrace;
  if (FDepth > 0) return rtf_rr_UnclosedGroup;
  // Text outside any group; Unicode text is reported as well, so that nothing read is lost.
  if (HasPendingText()) return FlushRTFText(0, true, true);
  return rtf_rr_Ok;
}

// A read that fails keeps what it read: the text gathered before the failure is reported, and the tables
// still open end as at the end of the data. The failure stays the result; a handler that failed is not
// called again.
TZVRTFReadResult TZVRTFReader::EndAfterFailure(TZVRTFReadResult failure) {
  if (failure == rtf_rr_HandlerException || failure == rtf_rr_CannotOpenFile) return failure;
  try {
    // Only a handler failure stops the work here; with any other code from the flush the open
    // tables still get their ends.
    if (HasPendingText() && FlushRTFText(0, false, false) == rtf_rr_HandlerException) return failure;
    DoUpdateMarker();
    for (; FOpenTables > 0; --FOpenTables) DoTable(zvf_tbl_TableForcedEnd);
  } catch (...) {
  }
  return failure;
}

// Reads what follows a backslash and hands it to DispatchRTFKeyword. A letter starts a control
// word with an optional signed number, and one space after it belongs to the word; anything else
// is a control symbol of exactly one byte. In "\li-360 Text" the word is "li", the number is -360,
// the space disappears and "T" is the next byte scanned.
TZVRTFReadResult TZVRTFReader::ScanRTFControlWord() {
  if (AtRTFEnd()) return rtf_rr_EndAfterBackslash;
  uint8_t c = NextRTFChar();
  // A symbol takes no number and no closing space: after "\~" a space is text. For "\'" the two
  // digits are left to the scanner, which reads them in its hex state.
  if (!IsLetter(c)) return DispatchRTFKeyword(TZVAnsiString(1, static_cast<char>(c)), 0, false);
  TZVAnsiString keyword(1, static_cast<char>(c));
  // True while c holds a byte that was read but does not belong to the word or number so far; at
  // the end it decides whether a byte must go back.
  bool lookahead = false;
  while (!AtRTFEnd()) {
    c = NextRTFChar();
    if (!IsLetter(c)) {
      lookahead = true;
      break;
    }
    keyword += static_cast<char>(c);
  }
  int32_t param = 0;
  bool fParam = false;
  bool negative = false;
  if (lookahead && c == '-') {
    negative = true;
    lookahead = false;
    if (!AtRTFEnd()) {
      c = NextRTFChar();
      lookahead = true;
    }
  }
  if (lookahead && IsDigit(c)) {
    // Wider than the result, so that the digit that goes beyond the 32-bit range can still be
    // computed and noticed without overflow.
    int64_t value = 0;
    bool fits = true;
    lookahead = false;
    for (;;) {
      // Digits behind an overflow are still read but no longer added; if the loop stopped there,
      // the rest of the number would turn up as text in the document.
      if (fits) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) fits = false;
      }
      if (AtRTFEnd()) break;
      c = NextRTFChar();
      if (!IsDigit(c)) {
        lookahead = true;
        break;
      }
    }
    fParam = true;
    // A number too large counts as present with the value 0. The limit is tested before the sign
    // is applied, so 2147483647 is kept, while 2147483648 gives 0 with or without a minus.
    param = fits ? static_cast<int32_t>(negative ? -value : value) : 0;
  }
  // The space that ends a word is consumed; any other byte is the start of something new. In
  // "\b\i" the second backslash goes back and begins the next control word.
  if (lookahead && c != ' ') UngetRTFChar();
  return DispatchRTFKeyword(keyword, param, fParam);
}

// Bisection over the sorted table; answers the row's index, or -1 for a word that is not listed.
// The whole word must match, including the case of its letters.
int TZVRTFReader::FindRTFKeyword(std::string_view keyword) {
  int low = 0, high = RTFKeywordCount - 1;
  // The loop ends with two neighbouring rows left. The middle always lies strictly between low and
  // high, so the range shrinks on each turn, but the first and the last row of the table are never
  // tested in here.
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    const int c = CompareWith(RTFKeywords[static_cast<size_t>(middle)].Keyword, keyword);
    if (c == 0) return middle;
    if (c < 0)
      low = middle;
    else
      high = middle;
  }
  // The two rows left over are compared now; without this, "\n" in the first row and "~" in the
  // last could never be found.
  if (CompareWith(RTFKeywords[static_cast<size_t>(low)].Keyword, keyword) == 0) return low;
  if (high != low && CompareWith(RTFKeywords[static_cast<size_t>(high)].Keyword, keyword) == 0) return high;
  return -1;
}

// Decides what a control word or symbol does. The OnTranslateKeyword handler sees it first and may
// add text or take it over; after that the table row's kind selects the action. Words not in the
// table are offered to the character properties and otherwise ignored, as RTF expects of a reader.
TZVRTFReadResult TZVRTFReader::DispatchRTFKeyword(const TZVAnsiString& keyword, int32_t param, bool fParam) {
  if (OnTranslateKeyword) {
    TZVAnsiString text;
    bool doDefault = true;
    // Called for symbols, specials and unknown words too, and in every destination. A handler that
    // clears doDefault for "bin" also keeps the scanner from entering its binary state, so the raw
    // bytes that follow would be read as RTF.
    OnTranslateKeyword(*this, keyword, param, fParam, text, doDefault);
    for (const char ch : text) {
      // The handler's text takes the same way as bytes read from the stream, so it ends up in the
      // current destination; it does not use up fallback skips.
      const TZVRTFReadResult r = OutputRTFChar(static_cast<uint8_t>(ch));
      if (r != rtf_rr_Ok) return r;
    }
    if (!doDefault) return rtf_rr_Ok;
  }
  const int index = FindRTFKeyword(keyword);
  if (index < 0) {
    // Asked only in normal document text and only for words the table lacks, so a word in the
    // table always takes precedence over one the character properties know.
    if (FState.Destination == rtf_ds_Normal && FState.CharProps.AcceptsKeyword(keyword)) {
      FStarFlag = false;
      // Text gathered so far was read under the old properties and must be reported before they
      // change.
      const TZVRTFReadResult r = FlushRTFText(0, true, true);
      if (r != rtf_rr_Ok) return r;
      FState.CharProps.ApplyKeyword(keyword, param, fParam);
      return rtf_rr_Ok;
    }
    // "\*" announces a destination that a reader may ignore if it does not know it. So in "{\*\foo
    // abc}" the unknown word turns the destination to skipping and "abc" is not taken as document
    // text; without the "\*" the word alone is ignored and "abc" is kept.
    if (FStarFlag) FState.Destination = rtf_ds_Skip;
    FStarFlag = false;
    return rtf_rr_Ok;
  }
  // The mark holds for one word only. It must be cleared before the switch, because "\*" is itself
  // a row of the table and sets the flag again in DoSpecialKeyword.
  FStarFlag = false;
  const TZVRTFsymbol& sym = RTFKeywords[static_cast<size_t>(index)];
  switch (sym.Kind) {
  case rtf_kk_Char:
    // A character written as a control word counts as one fallback character, just like a plain
    // byte or a hex pair.
    if (FSkipCount > 0) {
      --FSkipCount;
      return rtf_rr_Ok;
    }
    return OutputRTFChar(static_cast<uint8_t>(sym.Code));
  case rtf_kk_UnicodeChar:
    if (FSkipCount > 0) {
      --FSkipCount;
      return rtf_rr_Ok;
    }
    // The UTF-16 code is used only in document text and only with a handler for it; otherwise the
    // 8-bit code stands in. "\emdash" gives 8212 in the first case and byte 151 in the second.
    if (FState.Destination == rtf_ds_Normal && OnNewUnicodeText)
      return OutputRTFUnicodeChar(static_cast<char16_t>(sym.DefValue));
    if (sym.Code != 0) return OutputRTFChar(static_cast<uint8_t>(sym.Code));
    return rtf_rr_Ok;
  case rtf_kk_Destination:
    return ChangeRTFDestination(sym.Code, param);
  case rtf_kk_Property: {
    const int32_t value = (sym.UseDef || !fParam) ? sym.DefValue : param;
    // Character formatting splits the text into runs, so the pending text goes out with the old
    // formatting first. Properties of the other groups are passed on without a flush at this
    // point.
    if (FState.Destination == rtf_ds_Normal && sym.Group == rtf_kg_Char) {
      const TZVRTFReadResult r = FlushRTFText(0, true, true);
      if (r != rtf_rr_Ok) return r;
    }
    return ApplyRTFProperty(sym.Code, value);
  }
  case rtf_kk_Special:
    return DoSpecialKeyword(sym.Code, param, fParam);
  }
  return rtf_rr_BadKeywordKind;
}

// Handles the three words that change how the next bytes are read: 0 for "bin", 1 for "'", 2 for
// "*". It outputs nothing itself but sets the scanner state or the star mark, which RunRTFScanner
// and DispatchRTFKeyword act on afterwards.
TZVRTFReadResult TZVRTFReader::DoSpecialKeyword(int code, int32_t param, bool fParam) {
  const uint8_t dest = FState.Destination;
  // In skipped content the hex pair and the star mark have no use, but "\bin" must still be
  // obeyed: its raw bytes may contain braces, which would upset the group depth if they were
  // scanned.
  if ((dest == rtf_ds_Skip || dest == rtf_ds_Upr) && code != 0) return rtf_rr_Ok;
  switch (code) {
  case 0:
    FState.ScannerState = 1;
    // The number after "\bin" is the length of the raw data in bytes; without one the count is 0.
    FBinCount = fParam ? param : 0;
    return rtf_rr_Ok;
  case 1:
    FState.ScannerState = 2;
    // Both fields start from zero, so digits left from an earlier pair cannot leak into this one.
    FHexValue = 0;
    FHexDigits = 0;
    return rtf_rr_Ok;
  case 2:
    FStarFlag = true;
    return rtf_rr_Ok;
  }
  // Not reached with the present table, whose special rows use the codes 0 to 2 only; a new code
  // added there needs its own case above.
  return rtf_rr_BadKeywordKind;
}

} // namespace qzr
