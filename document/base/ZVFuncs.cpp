// Format helpers of the document model (see ZVFuncs.h). The Symbol and Wingdings tables, the Roman
// numeral table and the URL prefixes are constant data; nothing here keeps state.
#include "document/base/ZVFuncs.h"

#include "platform/CheckedInt.h"
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qzr {

// Turns text, colours, font styles, lengths, paths and pictures of the document into the forms
// that HTML, CSS, RTF and WordprocessingML need. Text named raw holds UTF-16LE bytes, two per
// unit: most functions taking it check for an even length first, then read it through UnitAt and
// build it through PutUnit. HTML text passes through XmlEscapeT and then EscapeBlankRuns, while
// RTF text passes through RtfEncodeAnsi into RtfEscapeAnsi. The functions that open and close font
// tags work in pairs and need the same arguments on both sides. The shared settings that can
// change results are PixelsPerInchOverride, used for pixel units, and CreateGraphicHook, asked
// first by CopyGraphic.
int PixelsPerInchOverride = 0;

namespace {

// The save option bit that the Xhtml helpers below test; when it is set, attribute values are
// quoted, bare attributes get a value and empty tags end with a slash.
constexpr TZVSaveOptions kXHTML = 1u << 13;
constexpr int kScreenPixelsPerInch = 96;
// Marks the absence of a colour. It has to be tested before Rgb is called, because Rgb keeps just
// 24 bits and the marker would come out as an ordinary colour.
constexpr TColor kNone = 0x1FFFFFFF;

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Replaces in one pass from left to right and resumes after each replacement, so inserted text is
// not searched again. Replacing "a" by "aa" in "aa" therefore gives "aaaa" and ends.
template <class S>
void ReplaceForward(S& text, std::basic_string_view<typename S::value_type> pattern,
                    std::basic_string_view<typename S::value_type> replacement) {
  // An empty pattern is found at every position, so without this return the loop would go on
  // inserting the replacement or stay where it is.
  if (pattern.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != S::npos) {
    text.replace(pos, pattern.size(), replacement);
    pos += replacement.size();
  }
}

// Also replaces matches that arise when a replacement meets its neighbours. With two blanks as the
// pattern and one as the replacement, four blanks shrink to three, two and then one, where
// ReplaceForward would stop at two.
template <class S>
void ReplaceFromStart(S& text, std::basic_string_view<typename S::value_type> pattern,
                      std::basic_string_view<typename S::value_type> replacement) {
  if (pattern.empty()) return;
  // Searching again from the start can only end when the replacement cannot recreate the pattern;
  // otherwise the forward replacement gives the intended text without looping for ever.
  if (replacement.find(pattern) != std::basic_string_view<typename S::value_type>::npos)
    return ReplaceForward(text, pattern, replacement);
  size_t pos = 0;
  // Text before the last match cannot hold a new match that ends before it, so the search may resume a
  // pattern's length before the replacement without changing the result.
  while ((pos = text.find(pattern, pos)) != S::npos) {
    text.replace(pos, pattern.size(), replacement);
    // With a pattern of 3 characters and a match at 7 the search resumes at 5, the first place
    // where a new match could reach the replaced text. Near the start of the text the position is
    // held at 0, since it is unsigned.
    pos = pos >= pattern.size() ? pos - pattern.size() + 1 : 0;
  }
}

// Runs of n >= 2 blanks become n-1 times "&nbsp;" and one blank.
template <class S>
S EscapeBlankRuns(const S& text) {
  S out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != ' ') {
      out.push_back(text[i++]);
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] == ' ') ++j;
    // A run of three blanks gives two entities here and then the plain blank below, which still
    // allows a line to break there. A single blank makes no pass through this loop and stays as it
    // is.
    for (size_t k = i + 1; k < j; ++k)
      for (char c : std::string_view("&nbsp;")) out.push_back(static_cast<typename S::value_type>(c));
    out.push_back(' ');
    i = j;
  }
  return out;
}

// Compares with ASCII characters only, so UTF-8 sequences pass through unchanged. The quotes flag
// is for attribute values, and keepEntities is for text that may already hold references; without
// it every ampersand is escaped.
template <class S>
S XmlEscapeT(std::basic_string_view<typename S::value_type> text, bool quotes, bool keepEntities) {
  S out;
  out.reserve(text.size());
  auto put = [&](std::string_view s) {
    for (char c : s) out.push_back(static_cast<typename S::value_type>(c));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = text[i];
    if (c == '&') {
      if (keepEntities) {
        // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#123;" and "&#x1F;" already stand for a character
        // (the caller escaped the value itself): keep them. Other names are not entities of XML.
        size_t semi = text.find(';', i);
        // The limit leaves room for a name of up to 9 characters, enough for the longest
        // references to a Unicode character, "&#1114111;" and "&#x10FFFF;". An ampersand whose
        // next semicolon lies further away is taken as plain text.
        if (semi != decltype(text)::npos && semi - i <= 10) {
          std::basic_string_view<typename S::value_type> ref = text.substr(i + 1, semi - i - 1);
          auto is = [&](std::string_view name) {
            return ref.size() == name.size() && std::equal(ref.begin(), ref.end(), name.begin());
          };
          bool numeric = ref.size() >= 2 && ref[0] == '#';
          if (numeric) {
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            size_t from = hex ? 2 : 1;
            // At least one digit must follow the "#" or "#x". In "&#x;" nothing is left after
            // position 2, so its ampersand is escaped and the result is "&amp;#x;".
            numeric = ref.size() > from;
            for (size_t k = from; numeric && k < ref.size(); ++k) {
              auto d = ref[k];
              numeric = (d >= '0' && d <= '9') || (hex && ((d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F')));
            }
          }
          if (numeric || is("amp") || is("lt") || is("gt") || is("quot") || is("apos")) {
            // Copying the ampersand is enough: the rest of the reference holds none of the
            // characters escaped here, so the following passes of the loop copy it as it stands.
            out.push_back(c);
            continue;
          }
        }
      }
      put("&amp;");
    } else if (c == '<') {
      put("&lt;");
    } else if (c == '>') {
      put("&gt;");
    } else if (c == '"' && quotes) {
      put("&quot;");
    } else if (quotes && (c == '\t' || c == '\n' || c == '\r')) {
      // An attribute value would turn them into blanks: keep them as character references.
      put(c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

UnicodeString W(std::string_view ascii) { return AsciiToUtf16(ascii); }

// Holds two forms of one byte of Symbol text: the code point is for Unicode output and the name
// for HTML without UTF-8. A name of two or more characters becomes an entity, such as "#981"
// giving "&#981;", while a single character is written as itself.
struct TSymbolEntry {
  uint16_t CodePoint; // 0: no character
  const char* Name;   // name written by HtmlEncodeSymbolText; "" writes nothing
};

// The table is built on the first call and indexed by the unsigned byte value. Bytes that neither
// list below sets, such as 0x80 or 0xF0, keep code point 0 and an empty name, and the converters
// write nothing for them.
const std::array<TSymbolEntry, 256>& SymbolTable() {
  static const std::array<TSymbolEntry, 256> table = [] {
    std::array<TSymbolEntry, 256> t{};
    for (auto& e : t) e = {0, ""};
    static const char kSelf[] = " !#%&()+,./0123456789:;<=>?[]_{|}";
    // The table entries point into this array, so it has to be static; a local array would be gone
    // when the lambda returns. Each name takes two bytes, the character and its ending NUL.
    static char selfNames[sizeof kSelf][2];
    for (size_t i = 0; kSelf[i]; ++i) {
      selfNames[i][0] = kSelf[i];
      selfNames[i][1] = 0;
      t[static_cast<uint8_t>(kSelf[i])] = {static_cast<uint16_t>(static_cast<uint8_t>(kSelf[i])), selfNames[i]};
    }
    // The two columns can differ on purpose of use: byte 0x2D gives U+2212 in Unicode output but a
    // plain "-" in the entity form. When an entry changes, check both SymbolTextToUnicode and
    // HtmlEncodeSymbolText.
    static const struct {
      uint8_t Byte;
      uint16_t CodePoint;
      const char* Name;
    } kList[] = {
        {0x22, 0x2200, "forall"}, {0x24, 0x2203, "exist"},   {0x27, 0x220D, "?"},       {0x2A, 0x2217, "*"},
        {0x2D, 0x2212, "-"},      {0x40, 0x2245, "cong"},    {0x41, 0x0391, "Alpha"},   {0x42, 0x0392, "Beta"},
        {0x43, 0x03A7, "Chi"},    {0x44, 0x0394, "Delta"},   {0x45, 0x0395, "Epsilon"}, {0x46, 0x03A6, "Phi"},
        {0x47, 0x0393, "Gamma"},  {0x48, 0x0397, "Eta"},     {0x49, 0x0399, "Iota"},    {0x4A, 0x03D1, "thetasym"},
        {0x4B, 0x039A, "Kappa"},  {0x4C, 0x039B, "Lambda"},  {0x4D, 0x039C, "Mu"},      {0x4E, 0x039D, "Nu"},
        {0x4F, 0x039F, "Omicron"}, {0x50, 0x03A0, "Pi"},     {0x51, 0x0398, "Theta"},   {0x52, 0x03A1, "Rho"},
        {0x53, 0x03A3, "Sigma"},  {0x54, 0x03A4, "Tau"},     {0x55, 0x03A5, "Upsilon"}, {0x56, 0x03C2, "sigmaf"},
        {0x57, 0x03A9, "Omega"},  {0x58, 0x039E, "Xi"},      {0x59, 0x03A8, "Psi"},     {0x5A, 0x0396, "Zeta"},
        {0x5C, 0x2234, "there4"}, {0x5E, 0x22A5, "perp"},    {0x60, 0xF8E5, "-"},       {0x61, 0x03B1, "alpha"},
        {0x62, 0x03B2, "beta"},   {0x63, 0x03C7, "chi"},     {0x64, 0x03B4, "delta"},   {0x65, 0x03B5, "epsilon"},
        {0x66, 0x03D5, "#981"},   {0x67, 0x03B3, "gamma"},   {0x68, 0x03B7, "eta"},     {0x69, 0x03B9, "iota"},
        {0x6A, 0x03C6, "phi"},    {0x6B, 0x03BA, "kappa"},   {0x6C, 0x03BB, "lambda"},  {0x6D, 0x03BC, "mu"},
        {0x6E, 0x03BD, "nu"},     {0x6F, 0x03BF, "omicron"}, {0x70, 0x03C0, "pi"},      {0x71, 0x03B8, "theta"},
        {0x72, 0x03C1, "rho"},    {0x73, 0x03C3, "sigma"},   {0x74, 0x03C4, "tau"},     {0x75, 0x03C5, "upsilon"},
        {0x76, 0x03D6, "#982"},   {0x77, 0x03C9, "omega"},   {0x78, 0x03BE, "xi"},      {0x79, 0x03C8, "psi"},
        {0x7A, 0x03B6, "zeta"},   {0x7E, 0x223C, "~"},       {0xA0, 0x20AC, "euro"},    {0xA1, 0x03D2, "upsih"},
        {0xA2, 0x2032, "prime"},  {0xA3, 0x2264, "le"},      {0xA4, 0x2044, "frasl"},   {0xA5, 0x221E, "infin"},
        {0xA6, 0x0192, "fnof"},   {0xA7, 0x2663, "clubs"},   {0xA8, 0x2666, "diams"},   {0xA9, 0x2665, "hearts"},
        {0xAA, 0x2660, "spades"}, {0xAB, 0x2194, "harr"},    {0xAC, 0x2190, "larr"},    {0xAD, 0x2191, "uarr"},
        {0xAE, 0x2192, "rarr"},   {0xAF, 0x2193, "darr"},    {0xB0, 0x00B0, "deg"},     {0xB1, 0x00B1, "plusmn"},
        {0xB2, 0x2033, "Prime"},  {0xB3, 0x2265, "ge"},      {0xB4, 0x00D7, "times"},   {0xB5, 0x221D, "prop"},
        {0xB6, 0x2202, "part"},   {0xB7, 0x2022, "#9679"},   {0xB8, 0x00F7, "divide"},  {0xB9, 0x2260, "ne"},
        {0xBA, 0x2261, "equiv"},  {0xBB, 0x2248, "asymp"},   {0xBC, 0x2026, "hellip"},  {0xBD, 0x23D0, "|"},
        {0xBE, 0x23AF, "-"},      {0xBF, 0x21B5, "crarr"},   {0xC0, 0x2135, "alefsym"}, {0xC1, 0x2111, "image"},
        {0xC2, 0x211C, "real"},   {0xC3, 0x2118, "weierp"},  {0xC4, 0x2297, "otimes"},  {0xC5, 0x2295, "oplus"},
        {0xC6, 0x2205, "empty"},  {0xC7, 0x2229, "cap"},     {0xC8, 0x222A, "cup"},     {0xC9, 0x2283, "sup"},
        {0xCA, 0x2287, "supe"},   {0xCB, 0x2284, "nsub"},    {0xCC, 0x2282, "sub"},     {0xCD, 0x2286, "sube"},
        {0xCE, 0x2208, "isin"},   {0xCF, 0x2209, "notin"},   {0xD0, 0x2220, "ang"},     {0xD1, 0x2207, "nabla"},
        {0xD2, 0x00AE, "reg"},    {0xD3, 0x00A9, "copy"},    {0xD4, 0x2122, "trade"},   {0xD5, 0x220F, "prod"},
        {0xD6, 0x221A, "radic"},  {0xD7, 0x22C5, "sdot"},    {0xD8, 0x00AC, "not"},     {0xD9, 0x2227, "and"},
        {0xDA, 0x2228, "or"},     {0xDB, 0x21D4, "hArr"},    {0xDC, 0x21D0, "lArr"},    {0xDD, 0x21D1, "uArr"},
        {0xDE, 0x21D2, "rArr"},   {0xDF, 0x21D3, "dArr"},    {0xE0, 0x22C4, "loz"},     {0xE1, 0x3008, "lang"},
        {0xE2, 0x00AE, "reg"},    {0xE3, 0x00A9, "copy"},    {0xE4, 0x2122, "trade"},   {0xE5, 0x2211, "sum"},
        {0xE6, 0x239B, "#9115"},  {0xE7, 0x239C, "#9116"},   {0xE8, 0x239D, "#9117"},   {0xE9, 0x23A1, "#9121"},
        {0xEA, 0x23A2, "#9122"},  {0xEB, 0x23A3, "#9123"},   {0xEC, 0x23A7, "#9127"},   {0xED, 0x23A8, "#9128"},
        {0xEE, 0x23A9, "#9129"},  {0xEF, 0x23AA, "#9130"},   {0xF1, 0x3009, "rang"},    {0xF2, 0x222B, "int"},
        {0xF3, 0x2320, "#8992"},  {0xF4, 0x23AE, "#9134"},   {0xF5, 0x2321, "#8993"},   {0xF6, 0x239E, "#9118"},
        {0xF7, 0x239F, "#9119"},  {0xF8, 0x23A0, "#9120"},   {0xF9, 0x23A4, "#9124"},   {0xFA, 0x23A5, "#9125"},
        {0xFB, 0x23A6, "#9126"},  {0xFC, 0x23AB, "#9131"},   {0xFD, 0x23AC, "#9132"},   {0xFE, 0x23AD, "#9133"},
    };
    for (const auto& e : kList) t[e.Byte] = {e.CodePoint, e.Name};
    return t;
  }();
  return table;
}

const std::array<char16_t, 256>& WingdingsTable() {
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> t{};
    // Bytes that are not set below keep this character, so each of the 256 values has an answer
    // and WingdingsTextToUnicode needs no test for a missing one.
    t.fill(0x2022);
    auto set = [&](std::initializer_list<int> bytes, char16_t cp) {
      for (int b : bytes) t[static_cast<size_t>(b)] = cp;
    };
    // Maps consecutive bytes to consecutive code points, both ends included: range(94, 105,
    // 0x2648) gives 0x2648 for byte 94 and 0x2653 for byte 105.
    auto range = [&](int from, int to, char16_t first) {
      for (int b = from; b <= to; ++b) t[static_cast<size_t>(b)] = static_cast<char16_t>(first + (b - from));
    };
    set({32}, 0x0020); set({33}, 0x270F); set({34}, 0x2702); set({35}, 0x2701); set({40}, 0x260E);
    set({41}, 0x2706); set({42, 43}, 0x2709); set({54}, 0x231B); set({55}, 0x2328); set({62}, 0x2707);
    set({63, 64}, 0x270D); set({65}, 0x270C); set({69}, 0x261C); set({70}, 0x261E); set({71}, 0x261D);
    set({72}, 0x261F); set({73}, 0x270B); set({74, 75}, 0x263A); set({76}, 0x2639); set({78}, 0x2620);
    set({79, 80}, 0x2690); set({81}, 0x2708); set({82}, 0x263C); set({84}, 0x2744); set({85, 86, 87}, 0x271E);
    set({88}, 0x2720); set({89}, 0x2721); set({90}, 0x262A); set({91}, 0x262F); set({92}, 0x0950);
    set({93}, 0x2638); range(94, 105, 0x2648); set({106, 107}, 0x0026); set({108}, 0x25CF); set({109}, 0x274D);
    set({110, 167}, 0x25A0); set({111, 112}, 0x25A1); set({113}, 0x2751); set({114}, 0x2752); set({115}, 0x2B27);
    set({116}, 0x29EB); set({117}, 0x25C6); set({118}, 0x2756); set({119}, 0x2B25); set({120}, 0x2327);
    set({121}, 0x2353); set({122}, 0x2318); set({123}, 0x2740); set({124}, 0x273F); set({125}, 0x275D);
    set({126}, 0x275E); set({127}, 0x25AF); set({128}, 0x24EA); range(129, 138, 0x2460); set({139}, 0x24FF);
    range(140, 149, 0x2776); set({158}, 0x00B7); set({160}, 0x25AA); set({161}, 0x25CB);
    set({162, 163, 166}, 0x2B55); set({164}, 0x25C9); set({165}, 0x25CE);
    // These twelve bytes share one code point, so the range helper, which counts the code point
    // up, cannot be used for them.
    for (int b = 183; b <= 194; ++b) t[static_cast<size_t>(b)] = 0x25CE;
    set({168}, 0x25FB); set({169, 170}, 0x2726); set({171}, 0x2605); set({172}, 0x2736); set({173}, 0x2734);
    set({174}, 0x2739); set({175}, 0x2735); set({176, 177}, 0x2316); set({178}, 0x27E1); set({179}, 0x2311);
    set({180}, 0x003F); set({181}, 0x272A); set({182}, 0x2730); set({195, 201}, 0x21D9); set({196, 202}, 0x21D8);
    set({197, 199}, 0x21D6); set({198, 200}, 0x21D7); set({213}, 0x232B); set({214}, 0x2326);
    set({215, 219}, 0x21D0); set({216}, 0x27A2); set({217, 221}, 0x21D1); set({218, 222}, 0x21D3);
    set({220}, 0x27B2); set({223, 231}, 0x2190); set({224}, 0x2192); set({225, 233}, 0x2191);
    set({226, 234}, 0x2193); set({227, 235}, 0x2196); set({228, 236}, 0x2197); set({229, 237}, 0x2199);
    set({230, 238}, 0x2198); set({232}, 0x2794); set({239}, 0x21E6); set({240}, 0x21E8); set({241}, 0x21E7);
    set({242}, 0x21E9); set({243}, 0x2B04); set({244}, 0x21F3); set({245}, 0x2B00); set({246}, 0x2B01);
    set({247}, 0x2B03); set({248}, 0x2B02); set({249}, 0x25AD); set({250}, 0x25AB); set({251}, 0x2717);
    set({252}, 0x2713); set({253}, 0x2612); set({254}, 0x2611);
    return t;
  }();
  return table;
}

// Writes the low byte first, the order in which UnitAt reads: U+2022 is stored as the bytes 22 20.
void PutUnit(TZVRawByteString& raw, char16_t u) {
  raw.push_back(static_cast<char>(u & 0xFF));
  raw.push_back(static_cast<char>(u >> 8));
}

// Unit i lies at bytes 2i and 2i + 1, and there is no bounds check: callers keep i below half the
// size. The casts to uint8_t matter where char is signed, since a low byte of 0xE9 would otherwise
// spread its sign over the high byte.
char16_t UnitAt(std::string_view raw, size_t i) {
  return static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
}

std::string RawToUtf8(std::string_view raw) { return Utf16ToUtf8(RawToUnicodeString(raw)); }

// Resolves a system colour and leaves red in the lowest byte, green in the middle and blue in the
// highest, which is why the writers below take the shifts 0, 8 and 16 in that order.
uint32_t Rgb(TColor color) { return static_cast<uint32_t>(ColorToRGB(color)) & 0xFFFFFF; }

bool SameFontName(const UnicodeString& a, const UnicodeString& b) { return AnsiSameText(a, b); }

// Opening and closing tags of font style bits in their fixed orders.
UnicodeString OpenBits(uint8_t bits) {
  UnicodeString r;
  if (bits & zvfsBoldBit) r += u"<b>";
  if (bits & zvfsItalicBit) r += u"<i>";
  if (bits & zvfsUnderlineBit) r += u"<u>";
  if (bits & zvfsStrikeOutBit) r += u"<s>";
  return r;
}

// Closes in the reverse order of OpenBits so that the tags nest: bold with italic opens as
// "<b><i>" and closes as "</i></b>". A style bit added to one function must be added to the other
// at the mirrored place.
UnicodeString CloseBits(uint8_t bits) {
  UnicodeString r;
  if (bits & zvfsStrikeOutBit) r += u"</s>";
  if (bits & zvfsUnderlineBit) r += u"</u>";
  if (bits & zvfsItalicBit) r += u"</i>";
  if (bits & zvfsBoldBit) r += u"</b>";
  return r;
}

// The attributes of a <font> tag; empty when no tag is needed.
UnicodeString FontAttributes(const TZVFontTagInfo& s, bool sizeDiffers, bool colorDiffers, bool faceDiffers,
                             TZVSaveOptions options) {
  // Each attribute starts with its own blank, so the result can follow "<font" directly. The
  // functions that close tags call this again and look only at whether the result is empty.
  UnicodeString attrs;
  if (sizeDiffers) attrs += u" size=" + XhtmlIntValueW(HtmlFontSizeOf(s.Size), options);
  // A colour without a notation (clNone) would leave "color=" without a value: it is left out.
  if (colorDiffers) {
    UnicodeString color = HtmlColorTextW(s.Color, true);
    if (!color.empty()) attrs += u" color=" + color;
  }
  if (faceDiffers) attrs += u" face=\"" + XmlAttributeEscapeW(s.FontName) + u"\"";
  return attrs;
}

UnicodeString SubSuperOpen(const TZVFontTagInfo& s) {
  // An explicit type takes precedence, and the vertical shift counts only when the type is 0: a
  // shift of -3 gives "<sub>" and a shift of 3 gives "<sup>". A type other than 0, 1 and 2 gives
  // no tag.
  int kind = s.SubSuperScriptType;
  if (kind == 0) kind = s.VShift < 0 ? 1 : s.VShift > 0 ? 2 : 0;
  return kind == 1 ? u"<sub>" : kind == 2 ? u"<sup>" : u"";
}

// Derives the closing tag from the opening one, so the two cannot disagree: "<sub>" without its
// first character is "sub>", which becomes "</sub>".
UnicodeString SubSuperClose(const TZVFontTagInfo& s) {
  UnicodeString open = SubSuperOpen(s);
  return open.empty() ? open : u"</" + open.substr(1);
}

char16_t AsciiLower(char16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c; }

// Only the text is lowered, so the prefix must already be in lower case, as the URL prefixes below
// are. Letters outside ASCII are compared as they stand.
bool StartsWithNoCase(std::u16string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != static_cast<char16_t>(prefix[i])) return false;
  return true;
}

// Gives one part more than there are separators, empty ones included: "a/b/" yields "a", "b" and
// an empty part, and an empty string yields one empty part. MakeRelativePath counts on the empty
// part after a final slash.
std::vector<UnicodeString> SplitAt(const UnicodeString& s, char16_t sep) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == UnicodeString::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

} // namespace

// ----- Text replacement and tabs -------------------------------------------------------------------------

AnsiString ExpandTabsAnsi(std::string_view text, int n) {
  // A tab becomes a fixed number of blanks, whatever its column. A negative count is raised to 0,
  // which drops the tab; converted to size_t as it is, it would ask for a huge string.
  AnsiString out;
  for (char c : text) {
    if (c == '\t')
      out.append(static_cast<size_t>(std::max(n, 0)), ' ');
    else
      out.push_back(c);
  }
  return out;
}

TZVRawByteString ExpandTabsRawUnicode(std::string_view raw, int n) {
  CheckEvenLength(raw);
  TZVRawByteString out;
  for (size_t i = 0; i < raw.size() / 2; ++i) {
    char16_t u = UnitAt(raw, i);
    // The comparison is made on whole units, so the byte 09 inside another character, such as
    // U+0905, is not taken for a tab. With n of 0 or less the inner loop writes nothing and the
    // tab disappears.
    if (u == 0x0009)
      for (int k = 0; k < n; ++k) PutUnit(out, u' ');
    else
      PutUnit(out, u);
  }
  return out;
}

void ReplaceAll(AnsiString& text, std::string_view pattern, std::string_view replacement) {
  ReplaceFromStart(text, pattern, replacement);
}
void ReplaceAllW(UnicodeString& text, std::u16string_view pattern, std::u16string_view replacement) {
  ReplaceFromStart(text, pattern, replacement);
}
void ReplaceAllForward(AnsiString& text, std::string_view pattern, std::string_view replacement) {
  ReplaceForward(text, pattern, replacement);
}
void ReplaceAllForwardW(UnicodeString& text, std::u16string_view pattern, std::u16string_view replacement) {
  ReplaceForward(text, pattern, replacement);
}

// The test for values below 128 has to come before the cast to char: U+0141 would otherwise be cut
// to 0x41 and match "A".
void ReplaceCharsInSet(UnicodeString& text, char16_t ch, std::string_view chars) {
  for (char16_t& c : text)
    if (c < 128 && chars.find(static_cast<char>(c)) != std::string_view::npos) c = ch;
}

// Builds a new string instead of inserting in place, so an added character is not examined again.
// That matters when ch is itself in the set, as in RtfEncodeAnsi, where one backslash becomes
// exactly two.
void InsertCharBeforeSet(AnsiString& text, char ch, std::string_view bytes) {
  AnsiString out;
  out.reserve(text.size());
  for (char c : text) {
    if (bytes.find(c) != std::string_view::npos) out.push_back(ch);
    out.push_back(c);
  }
  text = std::move(out);
}

// The separator is written only between two non-empty pieces, so a list never begins with one and
// an empty item leaves the list as it was. Callers can therefore append optional parts without
// testing them.
void AppendWithSeparator(AnsiString& list, std::string_view item, std::string_view separator) {
  if (list.empty())
    list = item;
  else if (!item.empty())
    (list += separator) += item;
}
void AppendWithSeparatorW(UnicodeString& list, std::u16string_view item, std::u16string_view separator) {
  if (list.empty())
    list = item;
  else if (!item.empty())
    (list += separator) += item;
}
void AppendWithSpace(AnsiString& list, std::string_view item) { AppendWithSeparator(list, item, " "); }
void AppendWithSpaceW(UnicodeString& list, std::u16string_view item) { AppendWithSeparatorW(list, item, u" "); }

UnicodeString BackslashesToSlashes(std::u16string_view text) {
  UnicodeString r(text);
  std::replace(r.begin(), r.end(), u'\\', u'/');
  return r;
}

// Works on UTF-16 units and keeps the length. Half of a surrogate pair is not alphanumeric, so a
// character outside the basic plane becomes two underscores. Different texts can give the same
// name: "a b" and "a-b" both become "a_b".
UnicodeString MakeBookmarkName(std::u16string_view text) {
  UnicodeString r(text);
  for (char16_t& c : r)
    if (!u_isalnum(c)) c = u'_';
  return r;
}

// ----- Tags and numbers ----------------------------------------------------------------------------------

UnicodeString ZVTagToText(const UnicodeString& tag, int) { return tag; }
bool ZVTagsEqual(const UnicodeString& tag1, const UnicodeString& tag2, int) { return tag1 == tag2; }

// Takes the largest value that still fits, again and again: 1994 gives M, CM, XC and IV, that is
// "MCMXCIV". The table must stay in descending order with the subtractive pairs in it. Numbers
// below 1 give "?" and those above MaxRomanValue are written in decimal.
UnicodeString IntToRoman(int64_t n) {
  if (n < 1) return u"?";
  if (n > MaxRomanValue) return IntToStr(n);
  static const struct {
    int Value;
    const char16_t* Letters;
  } kTable[] = {{1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"}, {90, u"XC"}, {50, u"L"},
                {40, u"XL"},  {10, u"X"},   {9, u"IX"},  {5, u"V"},    {4, u"IV"},  {1, u"I"}};
  UnicodeString r;
  for (const auto& e : kTable)
    while (n >= e.Value) {
      r += e.Letters;
      n -= e.Value;
    }
  return r;
}

// Counts as list numbering does, without a zero digit, which is why 1 is subtracted before each
// division: 26 is "Z", 27 is "AA" and 52 is "AZ". Digits come out last first, so each goes to the
// front. Zero and negative numbers give an empty string.
UnicodeString IntToAlpha(int64_t n) {
  UnicodeString r;
  while (n > 0) {
    r.insert(r.begin(), static_cast<char16_t>(u'A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return r;
}

// Rounds to the nearest whole number, alike on both sides of zero. For 4 the parts are 2 and (2 +
// 1) / 3 = 1, giving 3; for 5 they are 2 and (4 + 1) / 3 = 1, giving 3 again; -4 gives -3.
int64_t TwoThirdsRounded(int64_t n) {
  // Split at n / 3 so that no value overflows; the remainder decides the rounding.
  return n >= 0 ? (n / 3) * 2 + ((n % 3) * 2 + 1) / 3 : (n / 3) * 2 + ((n % 3) * 2 - 1) / 3;
}

int SignOf(int64_t n) { return n < 0 ? -1 : n > 0 ? 1 : 0; }

int HexDigitValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsHexDigit(char16_t c) { return HexDigitValue(c) >= 0; }

// ----- Colours -------------------------------------------------------------------------------------------

AnsiString HtmlColorText(TColor color, bool quoted) {
  // The empty result tells the caller that there is no colour to write; FontAttributes then leaves
  // out the whole attribute, and CssColorText has its own word for this case.
  if (color == kNone) return {};
  // The window text colour is written as black instead of being resolved, so the output does not
  // depend on the colours set on the machine that saves it.
  uint32_t rgb = color == clWindowTextColor ? 0 : Rgb(color);
  AnsiString r = "#";
  // The first shift takes the red byte, since red is lowest in a TColor but comes first in HTML:
  // 0x0000FF becomes "#ff0000".
  for (int shift : {0, 8, 16}) {
    uint32_t c = (rgb >> shift) & 0xFF;
    r.push_back(kHexLower[c >> 4]);
    r.push_back(kHexLower[c & 15]);
  }
  return quoted ? "\"" + r + "\"" : r;
}

UnicodeString HtmlColorTextW(TColor color, bool quoted) { return W(HtmlColorText(color, quoted)); }

AnsiString CssColorText(TColor color) { return color == kNone ? "transparent" : HtmlColorText(color, false); }

// WordprocessingML takes six hexadecimal digits without "#". Both the missing colour and the
// window text colour become "auto", which leaves the choice to the program that shows the
// document.
AnsiString DocxColorText(TColor color) {
  if (color == kNone || color == clWindowTextColor) return "auto";
  uint32_t rgb = Rgb(color);
  AnsiString r;
  for (int shift : {0, 8, 16}) {
    uint32_t c = (rgb >> shift) & 0xFF;
    r.push_back(kHexUpper[c >> 4]);
    r.push_back(kHexUpper[c & 15]);
  }
  return r;
}

// The weights add up to 1, so white gives 255 and black gives 0. Pure green gives 0.59 * 255 =
// 150.45, rounded to 150, which GrayColor turns into 0x969696.
int Luminance(TColor color) {
  uint32_t rgb = Rgb(color);
  double l = 0.3 * (rgb & 0xFF) + 0.59 * ((rgb >> 8) & 0xFF) + 0.11 * ((rgb >> 16) & 0xFF);
  return static_cast<int>(std::nearbyint(l));
}

TColor GrayColor(TColor color) {
  if (color == kNone) return color;
  int l = std::min(Luminance(color), 255);
  return l | (l << 8) | (l << 16);
}

TColor PrinterColor(TColor color) {
  // The comparison is unsigned because these system colours have their top bit set. They get fixed
  // values since the screen's own scheme would otherwise decide what is printed; a colour not
  // listed is returned unchanged.
  switch (static_cast<uint32_t>(color)) {
  case 0xFF000000u: // clScrollBar
  case 0xFF00000Fu: // clBtnFace
    return 0xC0C0C0;
  case 0xFF000005u: // clWindow
  case 0xFF000014u: // clBtnHighlight
    return 0xFFFFFF;
  case 0xFF000008u: // clWindowText
    return 0;
  case 0xFF000010u: // clBtnShadow
    return 0x808080;
  default: return color;
  }
}

TColor ColorForMode(TColor color, TZVColorMode mode) {
  if (color == kNone) return color;
  switch (mode) {
  case zvcmColor: return color;
  case zvcmPrinterColor: return PrinterColor(color);
  // System colours are replaced first, so that the grey is worked out from the printed colour and
  // not from the one on the screen.
  case zvcmGrayScale: return GrayColor(PrinterColor(color));
  case zvcmBlackAndWhite:
  // Only exact white stays white. Any other value, even a light grey such as 0xC0C0C0, becomes
  // black.
  case zvcmBlackOnWhite: return color == 0xFFFFFF ? 0xFFFFFF : 0;
  }
  return color;
}

TColor BackColorForMode(TColor color, TZVColorMode mode) {
  if (color == kNone) return color;
  // Backgrounds need their own rule here, because ColorForMode would turn a coloured background
  // black and hide the black text on it.
  if (mode == zvcmBlackAndWhite || mode == zvcmBlackOnWhite) return 0xFFFFFF;
  return ColorForMode(color, mode);
}

// ----- HTML, XML and CSS ---------------------------------------------------------------------------------

AnsiString HtmlEscapeText(std::string_view text, bool isCode, bool trailingBlank) {
  if (isCode) return AnsiString(text);
  // Escaping has to come first: the "&nbsp;" entities added for runs of blanks contain ampersands,
  // which XmlEscapeT would turn into "&amp;nbsp;".
  AnsiString r = EscapeBlankRuns(XmlEscapeT<AnsiString>(text, false, false));
  // EscapeBlankRuns leaves the last blank of a run plain, and a browser may drop it at the end of
  // a block. With this flag two final blanks become two entities.
  if (trailingBlank && !r.empty() && r.back() == ' ') r.replace(r.size() - 1, 1, "&nbsp;");
  return r;
}

UnicodeString HtmlEscapeTextW(std::u16string_view text) {
  UnicodeString r = EscapeBlankRuns(XmlEscapeT<UnicodeString>(text, false, false));
  // Quotes are replaced separately because the quotes flag of XmlEscapeT would also turn tabs and
  // line breaks into character references, which this function leaves as they are.
  ReplaceForward<UnicodeString>(r, u"\"", u"&quot;");
  return r;
}

AnsiString XmlEscape(std::string_view text) { return XmlEscapeT<AnsiString>(text, false, false); }
UnicodeString XmlEscapeW(std::u16string_view text) { return XmlEscapeT<UnicodeString>(text, false, false); }
std::string XmlEscapeUtf8(std::u16string_view text) { return XmlEscape(Utf16ToUtf8(text)); }
std::string XmlEscapeUtf8Text(std::u16string_view text) { return XmlEscapeUtf8(text); }
// Existing references are kept, so "a&b" becomes "a&amp;b" while "a&amp;b" stays. A second pass
// over the result changes nothing, which allows values that the caller has escaped already.
AnsiString XmlAttributeEscape(std::string_view text) { return XmlEscapeT<AnsiString>(text, true, true); }
UnicodeString XmlAttributeEscapeW(std::u16string_view text) { return XmlEscapeT<UnicodeString>(text, true, true); }

AnsiString RawUnicodeToHTMLEntities(std::string_view raw, bool isCode, bool trailingBlank) {
  CheckEvenLength(raw);
  size_t n = raw.size() / 2;
  AnsiString out;
  bool prevBlank = false;
  for (size_t i = 0; i < n; ++i) {
    char16_t u = UnitAt(raw, i);
    if (u < 128) {
      if (isCode) {
        out.push_back(static_cast<char>(u));
      } else if (u == ' ') {
        // Blanks alternate here, unlike in EscapeBlankRuns: three blanks become a plain one, an
        // entity and a plain one, because the flag is cleared after each entity. No two plain
        // blanks stand together, so none is collapsed.
        if (prevBlank || (trailingBlank && i + 1 == n)) {
          out += "&nbsp;";
          prevBlank = false;
        } else {
          out.push_back(' ');
          prevBlank = true;
        }
        continue;
      } else if (u == '&') {
        out += "&amp;";
      } else if (u == '<') {
        out += "&lt;";
      } else if (u == '>') {
        out += "&gt;";
      } else {
        out.push_back(static_cast<char>(u));
      }
      prevBlank = false;
    } else if (u == 0x00A0) {
      // The blank flag is left alone here, so a blank that follows both a plain blank and a U+00A0
      // is still written as an entity.
      out += "&nbsp;";
    } else {
      out += "&#" + std::to_string(u) + ";";
      prevBlank = false;
    }
  }
  return out;
}

std::string RawUnicodeToHTMLUTF8(std::string_view raw, bool isCode, bool trailingBlank) {
  if (isCode) return RawToUtf8(raw);
  CheckEvenLength(raw);
  size_t n = raw.size() / 2;
  std::string out;
  out.reserve(n + n / 16);
  // Units between entities go out as UTF-8 together, so that surrogate pairs stay whole; they are the
  // units [runStart, end) of the text itself, converted in one piece rather than gathered one by one (a
  // copied paragraph can hold millions of them).
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out += RawToUtf8(raw.substr(2 * runStart, 2 * (end - runStart)));
    runStart = end;
  };
  // Writes the pending text before unit i, then the entity, and starts the next run after i. For
  // "a<b" this writes "a" and "&lt;" and leaves "b" to the last flush. The flush must come before
  // the entity or the order of the text would change.
  auto put = [&](size_t i, const char* entity) {
    flush(i);
    out += entity;
    runStart = i + 1;
  };
  bool prevBlank = false;
  for (size_t i = 0; i < n; ++i) {
    char16_t u = UnitAt(raw, i);
    if (u == ' ') {
      if (prevBlank || (trailingBlank && i + 1 == n)) {
        put(i, "&nbsp;");
        prevBlank = false;
      } else {
        prevBlank = true;
      }
      continue;
    }
    if (u == 0x00A0) {
      put(i, "&nbsp;");
      continue;
    }
    prevBlank = false;
    if (u == '&') put(i, "&amp;");
    else if (u == '<') put(i, "&lt;");
    else if (u == '>') put(i, "&gt;");
  }
  // Writes what follows the last entity; when the text held none, this one call converts all of
  // it.
  flush(n);
  return out;
}

TZVRawByteString SymbolTextToUnicode(std::string_view text) {
  const auto& table = SymbolTable();
  TZVRawByteString raw;
  for (char ch : text) {
    uint8_t b = static_cast<uint8_t>(ch);
    // Control bytes and bytes without an entry are dropped, so the result can have fewer
    // characters than the input, and positions in the two do not have to match.
    if (b < 0x20 || b == 0xFF || table[b].CodePoint == 0) continue;
    PutUnit(raw, table[b].CodePoint);
  }
  return raw;
}

// Symbol fonts on Windows show their bytes at U+F000 to U+F0FF, so the low byte of such a unit is
// the font's own byte: U+F061 gives 0x61. Units below that range go through the ANSI conversion,
// and those above U+F0FF are dropped.
AnsiString RawUnicodeToSymbolAnsi(std::string_view raw) {
  CheckEvenLength(raw);
  AnsiString out;
  for (size_t i = 0; i < raw.size() / 2; ++i) {
    char16_t u = UnitAt(raw, i);
    if (u >= 0xF000 && u <= 0xF0FF)
      out.push_back(static_cast<char>(u & 0xFF));
    else if (u < 0xF000)
      out += UnicodeToAnsi(std::u16string_view(&u, 1));
  }
  return out;
}

TZVRawByteString RawUnicodeToSymbolUnicode(std::string_view raw) { return SymbolTextToUnicode(RawUnicodeToSymbolAnsi(raw)); }

char16_t WingdingsCharToUnicode(uint8_t byte) { return WingdingsTable()[byte]; }

// Gives exactly one unit for each byte, control bytes included, while SymbolTextToUnicode leaves
// some bytes out.
TZVRawByteString WingdingsTextToUnicode(std::string_view text) {
  TZVRawByteString raw;
  for (char ch : text) PutUnit(raw, WingdingsCharToUnicode(static_cast<uint8_t>(ch)));
  return raw;
}

TZVRawByteString RawUnicodeToWingdingsUnicode(std::string_view raw) {
  return WingdingsTextToUnicode(RawUnicodeToSymbolAnsi(raw));
}

// With utf8 the bytes become Unicode and are escaped like other text. Without it each byte is
// written by its table name, so the result is plain ASCII and does not depend on the page's
// encoding.
AnsiString HtmlEncodeSymbolText(std::string_view text, bool utf8, bool trailingBlank) {
  if (utf8) return HtmlEscapeText(RawToUtf8(SymbolTextToUnicode(text)), false, trailingBlank);
  const auto& table = SymbolTable();
  AnsiString out;
  for (char ch : text) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0xFF) continue;
    std::string_view name = table[b].Name;
    // The length of the name decides its form: "alpha" becomes "&alpha;", while a single character
    // stands for itself and needs escaping only when it is special in HTML. An empty name adds
    // nothing.
    if (name.size() >= 2)
      ((out += '&') += name) += ';';
    else if (name == "&")
      out += "&amp;";
    else if (name == "<")
      out += "&lt;";
    else if (name == ">")
      out += "&gt;";
    else
      out += name;
  }
  if (trailingBlank && !out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "&nbsp;");
  return out;
}

AnsiString HtmlEncodeSymbolUnicodeText(std::string_view raw, bool utf8, bool trailingBlank) {
  CheckEvenLength(raw);
  if (utf8) return HtmlEscapeText(RawToUtf8(RawUnicodeToSymbolUnicode(raw)), false, trailingBlank);
  return HtmlEncodeSymbolText(RawUnicodeToSymbolAnsi(raw), false, trailingBlank);
}

AnsiString HtmlEncodeSymbolTextW(std::u16string_view text, bool utf8, bool trailingBlank) {
  return HtmlEncodeSymbolUnicodeText(UnicodeToRawString(text), utf8, trailingBlank);
}

AnsiString HtmlEncodeWingdingsText(std::string_view text, bool utf8, bool trailingBlank) {
  if (utf8) return HtmlEscapeText(RawToUtf8(WingdingsTextToUnicode(text)), false, trailingBlank);
  AnsiString out;
  // Without utf8 each character becomes a numeric reference, the blank too, as "&#32;". This form
  // therefore has no plain blank at its end, and trailingBlank is not consulted.
  for (char ch : text) out += "&#" + std::to_string(WingdingsCharToUnicode(static_cast<uint8_t>(ch))) + ";";
  return out;
}

AnsiString HtmlEncodeWingdingsUnicodeText(std::string_view raw, bool utf8, bool trailingBlank) {
  CheckEvenLength(raw);
  return HtmlEncodeWingdingsText(RawUnicodeToSymbolAnsi(raw), utf8, trailingBlank);
}

AnsiString HtmlEncodeWingdingsTextW(std::u16string_view text, bool utf8, bool trailingBlank) {
  return HtmlEncodeWingdingsUnicodeText(UnicodeToRawString(text), utf8, trailingBlank);
}

// Takes the charset number of a Windows font, such as 204 for "Windows-1251". A number that is not
// listed gives an empty string, so the caller has to be ready to name no charset.
AnsiString CharsetToHtmlCharset(int charset) {
  switch (charset) {
  case 0: return "Windows-1252";
  case 128: return "shift_jis";
  case 129: return "EUC-KR";
  case 130: return "CP1361";
  case 134: return "gb2312";
  case 136: return "big5";
  case 161: return "Windows-1253";
  case 162: return "Windows-1254";
  case 163: return "Windows-1258";
  case 177: return "Windows-1255";
  case 178: return "Windows-1256";
  case 186: return "Windows-1257";
  case 204: return "Windows-1251";
  case 222: return "Windows-874";
  case 238: return "Windows-1250";
  case 255: return "ascii";
  default: return {};
  }
}

// Each limit is the largest point size of its step: 11 and 12 points both give 3, and 13 gives 4.
// Sizes of zero or less fall into step 1, and those above 24 give 7, the largest that HTML has.
int HtmlFontSizeOf(int points) {
  if (points <= 8) return 1;
  if (points <= 10) return 2;
  if (points <= 12) return 3;
  if (points <= 14) return 4;
  if (points <= 18) return 5;
  if (points <= 24) return 6;
  return 7;
}

UnicodeString HtmlOpenFontTags(const TZVFontTagInfo& style, const TZVFontTagInfo& base, bool onlyDifferences,
                               TZVSaveOptions options) {
  const bool d = onlyDifferences;
  UnicodeString attrs = FontAttributes(style, !d || style.Size != base.Size, !d || style.Color != base.Color,
                                       !d || !SameFontName(style.FontName, base.FontName), options);
  UnicodeString r;
  if (!attrs.empty()) r = u"<font" + attrs + u">";
  // Relative to the base, styles that must go are closed before new ones are opened: a bold base
  // and an italic style give "</b><i>". Without onlyDifferences the base is ignored and all
  // attributes and bits of the style are considered.
  if (d)
    r += CloseBits(base.Style & ~style.Style) + OpenBits(style.Style & ~base.Style);
  else
    r += OpenBits(style.Style);
  return r + SubSuperOpen(style);
}

// Undoes HtmlOpenFontTags from the inside out: the sub or superscript first, then the style bits,
// with those of the base opened again, and the font tag last. It must get the same style, base and
// onlyDifferences as the opening call, or the tags will not match.
UnicodeString HtmlCloseFontTags(const TZVFontTagInfo& style, const TZVFontTagInfo& base, bool onlyDifferences) {
  const bool d = onlyDifferences;
  UnicodeString r = SubSuperClose(style);
  if (d)
    r += CloseBits(style.Style & ~base.Style) + OpenBits(base.Style & ~style.Style);
  else
    r += CloseBits(style.Style);
  // Works out the attributes again to learn whether a font tag was opened. The options can be 0,
  // since they change only the quoting of the size and not whether anything is written.
  UnicodeString attrs = FontAttributes(style, !d || style.Size != base.Size, !d || style.Color != base.Color,
                                       !d || !SameFontName(style.FontName, base.FontName), 0);
  if (!attrs.empty()) r += u"</font>";
  return r;
}

UnicodeString HtmlOpenMarkerFontTags(const TZVFontTagInfo& font, const TZVFontTagInfo& style, bool withFace,
                                     TZVSaveOptions options) {
  // Markers are always written as differences from the surrounding style, without sub or
  // superscript. The face is compared only when withFace is set, so the closing function needs the
  // same value of that flag.
  UnicodeString attrs = FontAttributes(font, font.Size != style.Size, font.Color != style.Color,
                                       withFace && !SameFontName(font.FontName, style.FontName), options);
  UnicodeString r;
  if (!attrs.empty()) r = u"<font" + attrs + u">";
  return r + CloseBits(style.Style & ~font.Style) + OpenBits(font.Style & ~style.Style);
}

UnicodeString HtmlCloseMarkerFontTags(const TZVFontTagInfo& font, const TZVFontTagInfo& style, bool withFace) {
  UnicodeString r = CloseBits(font.Style & ~style.Style) + OpenBits(style.Style & ~font.Style);
  UnicodeString attrs = FontAttributes(font, font.Size != style.Size, font.Color != style.Color,
                                       withFace && !SameFontName(font.FontName, style.FontName), 0);
  if (!attrs.empty()) r += u"</font>";
  return r;
}

UnicodeString CssMarkerFontText(const TZVFontTagInfo& font, bool withFamily) {
  UnicodeString r;
  if (font.Style & zvfsBoldBit) AppendWithSpaceW(r, u"font-weight: bold;");
  if (font.Style & zvfsItalicBit) AppendWithSpaceW(r, u"font-style: italic;");
  // A size of zero or less is not usable as points, so the height is written in pixels instead.
  if (font.Size > 0)
    AppendWithSpaceW(r, Format(u"font-size: %dpt;", {font.Size}));
  else
    AppendWithSpaceW(r, Format(u"font-size: %dpx;", {font.Height}));
  if (withFamily) {
    // The converters above turn bytes of these two fonts into ordinary Unicode characters, and the
    // fonts listed here are general ones meant to show such characters.
    if (AnsiSameText(font.FontName, u"Symbol") || AnsiSameText(font.FontName, u"Wingdings")) {
      AppendWithSpaceW(r, u"font-family: 'Arial Unicode MS', 'Lucida Sans Unicode', 'Arial';");
    } else {
      // Quotes, a backslash or '<' in the name would end the string, the attribute or the style element.
      AppendWithSpaceW(r, u"font-family: '" + CssEscapeString(font.FontName) + u"';");
    }
  }
  const bool underline = font.Style & zvfsUnderlineBit, strike = font.Style & zvfsStrikeOutBit;
  // Both decorations go into one declaration, because a second text-decoration in the same style
  // would replace the first instead of adding to it.
  if (underline || strike) {
    UnicodeString deco = underline && strike ? u"underline line-through" : underline ? u"underline" : u"line-through";
    r = Format(u"%s text-decoration: %s;", {r, deco});
  }
  return Format(u"%s color: %s;", {r, HtmlColorTextW(font.Color, false)});
}

// Writes the critical characters as a backslash, hexadecimal digits and a blank. The blank ends
// the escape: an apostrophe before "a" becomes "\27 a", and without the blank it would be read as
// the single character 27A.
UnicodeString CssEscapeString(std::u16string_view text) {
  UnicodeString r;
  for (char16_t c : text) {
    if (c == u'\'' || c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c == u'&' || c < 0x20 || c == 0x7F) {
      static const char16_t hex[] = u"0123456789ABCDEF";
      r += u'\\';
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const int d = (c >> shift) & 0xF;
        // Leading zeros are skipped, but the last digit is always written, so a line feed gives
        // "\A" and a zero unit still gives "\0".
        if (d || started || shift == 0) {
          r += hex[d];
          started = true;
        }
      }
      r += u' ';
    } else {
      r += c;
    }
  }
  return r;
}

UnicodeString CssCommentText(std::u16string_view text) {
  UnicodeString r;
  for (char16_t c : text) {
    if (c == u'/' && !r.empty() && r.back() == u'*') r += u' ';
    if (c == u'<') r += u"\\3C";
    else if (c < 0x20) r += u' ';
    else r += c;
  }
  return r;
}

UnicodeString MakeHintAttribute(int kind, const UnicodeString& hint) {
  if (hint.empty()) return hint;
  // The kind selects the syntax of the target: 1 is the HTML title attribute, 2 the tooltip switch
  // of an RTF hyperlink field and 4 the WordprocessingML tooltip. Any other value returns the hint
  // without escaping.
  switch (kind) {
  case 1: return u"title=\"" + HtmlEscapeTextW(hint) + u"\"";
  case 2: {
    UnicodeString h;
    for (char16_t c : hint) {
      // The hint stands between double quotes in the field instruction, so a double quote inside
      // it would end it early; an apostrophe takes its place.
      if (c == u'"') {
        h.push_back(u'\'');
        continue;
      }
      // A backslash or brace would start a control word or a group inside the field instruction.
      if (c == u'\\' || c == u'{' || c == u'}') h.push_back(u'\\');
      h.push_back(c);
    }
    return u"\\o \"" + h + u"\"";
  }
  // References are not kept here, since a hint is plain text: a hint that reads "&amp;" must
  // appear like that and is written as "&amp;amp;".
  case 4: return u"w:tooltip=\"" + XmlEscapeT<UnicodeString>(hint, true, false) + u"\"";
  default: return hint;
  }
}

AnsiString XhtmlEmptyTagEnd(TZVSaveOptions options) { return (options & kXHTML) ? " /" : ""; }

// XHTML does not allow an attribute without a value, so the name is repeated as the value: nowrap
// becomes nowrap="nowrap". Plain HTML gets the bare name.
AnsiString XhtmlBoolAttribute(std::string_view name, TZVSaveOptions options) {
  if (!(options & kXHTML)) return AnsiString(name);
  return AnsiString(name) + "=\"" + AnsiString(name) + "\"";
}

AnsiString XhtmlIntValue(int64_t value, TZVSaveOptions options) {
  AnsiString v = std::to_string(value);
  return (options & kXHTML) ? "\"" + v + "\"" : v;
}

UnicodeString XhtmlIntValueW(int64_t value, TZVSaveOptions options) { return W(XhtmlIntValue(value, options)); }

AnsiString XhtmlQuoteValue(std::string_view value, TZVSaveOptions options) {
  if (!(options & kXHTML)) return AnsiString(value);
  // A value that is already quoted is returned unchanged and not quoted twice. The length test
  // keeps a single quote character from being taken as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return AnsiString(value);
  // Quotes inside the value would end the attribute early.
  AnsiString v(value);
  ReplaceForward<AnsiString>(v, "\"", "&quot;");
  return "\"" + v + "\"";
}

UnicodeString DecodeUrlEscapes(std::u16string_view text, bool keepLineBreaks) {
  UnicodeString s(text);
  // Decodes in one pass and goes on after the decoded character, so "%2541" becomes "%41" and is
  // not decoded again. Each escape gives one unit from 0 to 255. The bound ensures that two
  // characters follow the percent sign.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != u'%' || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) continue;
    int c = HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]);
    // Unless line breaks are wanted, an escaped CR or LF stays as its three characters, so the
    // result gets no new line from an escape.
    if ((c == 13 || c == 10) && !keepLineBreaks) continue;
    s[i] = static_cast<char16_t>(c);
    s.erase(i + 1, 2);
  }
  return s;
}

// ----- WordprocessingML ----------------------------------------------------------------------------------

AnsiString DocxOnOffElement(std::string_view name, bool on) {
  // In WordprocessingML an on/off element without a value means on. Off is written out with 0
  // because leaving the element away would let the value of the style apply.
  return on ? "<w:" + AnsiString(name) + "/>" : "<w:" + AnsiString(name) + " w:val=\"0\"/>";
}

AnsiString DocxValueElement(std::string_view name, std::string_view value) {
  // Only the value is escaped; the name goes into the markup as it is, so it has to be a valid
  // element name without its prefix.
  return "<w:" + AnsiString(name) + " w:val=\"" + XmlAttributeEscape(value) + "\"/>";
}

AnsiString DocxIntElement(std::string_view name, int64_t value) { return DocxValueElement(name, std::to_string(value)); }

AnsiString DocxColorElement(std::string_view name, TColor color) { return DocxValueElement(name, DocxColorText(color)); }

// The attributes follow the order of the list, and a prefix for which no URI is chosen is left
// out. A repeated prefix would be declared twice, which XML does not allow, so each should be
// passed once.
AnsiString DocxNamespaceAttributes(const std::vector<std::string>& prefixes) {
  AnsiString r;
  for (const std::string& p : prefixes) {
    if (p.empty()) continue;
    const char* uri = nullptr;
    switch (p[0]) {
    case 'c':
      if (p == "cp") uri = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
      break;
    case 'd':
      if (p == "dc") uri = "http://purl.org/dc/elements/1.1/";
      break;
    case 'm': uri = "http://schemas.openxmlformats.org/officeDocument/2006/math"; break;
    case 'o': uri = "urn:schemas-microsoft-com:office:office"; break;
    case 'r': uri = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"; break;
    case 'v':
      if (p == "v") uri = "urn:schemas-microsoft-com:vml";
      else if (p == "ve") uri = "http://schemas.openxmlformats.org/markup-compatibility/2006";
      break;
    case 'w':
      if (p == "w") uri = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
      else if (p == "wp") uri = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
      else if (p == "w10") uri = "urn:schemas-microsoft-com:office:word";
      else if (p == "wne") uri = "http://schemas.microsoft.com/office/word/2006/wordml";
      break;
    default: break;
    }
    if (uri) AppendWithSpace(r, "xmlns:" + p + "=\"" + uri + "\"");
  }
  return r;
}

// ----- RTF -----------------------------------------------------------------------------------------------

void RtfHexByte(uint8_t byte, AnsiString& text) {
  // Fills places 1 and 2 and leaves place 0, the apostrophe, so one buffer can serve several
  // bytes: 0x7B gives "'7b". The caller adds the backslash. A shorter string is first filled up
  // with apostrophes.
  if (text.size() < 3) text.resize(3, '\'');
  text[1] = kHexLower[byte >> 4];
  text[2] = kHexLower[byte & 15];
}

void RtfEscapeAnsi(AnsiString& text, bool keywords, bool hexSpecials) {
  AnsiString out;
  out.reserve(text.size());
  for (char ch : text) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b >= 0x20 && b <= 0x7F) {
      // Without hexSpecials the backslash and braces pass as they are, because RtfEncodeAnsi has
      // put a backslash before them where one is needed. With it they are written as hexadecimal
      // bytes, "{" as "\'7b".
      if (hexSpecials && (b == '\\' || b == '{' || b == '}')) {
        AnsiString hex = "'00";
        RtfHexByte(b, hex);
        (out += '\\') += hex;
      } else {
        out.push_back(ch);
      }
    } else if (keywords && b == 0x95) {
      // The blank ends the control word and is not part of the text; without it a following letter
      // would be read as part of the word.
      out += "\\bullet ";
    } else if (keywords && b == 0xA0) {
      out += "\\~";
    } else {
      AnsiString hex = "'00";
      RtfHexByte(b, hex);
      (out += '\\') += hex;
    }
  }
  text = std::move(out);
}

AnsiString RtfEncodeAnsi(std::string_view text, bool isCode, bool keywords, bool hexSpecials, int codePage) {
  // In a double-byte code page the second byte of a character can have the value of a backslash or
  // brace, so both bytes are written in hexadecimal. The stretches between such characters go
  // through the single-byte path below.
  if (!isCode && codePage != 0 && IsDBCSCodePage(codePage)) {
    AnsiString out;
    out.reserve(text.size() * 2);
    size_t single = 0; // start of the run of single-byte characters not yet written
    for (size_t i = 0; i < text.size(); ++i) {
      const auto lead = static_cast<uint8_t>(text[i]);
      // A lead byte at the very end has no partner, so it stays in the single-byte run and nothing
      // is read past the text.
      if (i + 1 >= text.size() || !IsDBCSLeadByteEx(codePage, lead)) continue;
      out += RtfEncodeAnsi(text.substr(single, i - single), false, keywords, hexSpecials);
      AnsiString hex = "'00";
      RtfHexByte(lead, hex);
      (out += '\\') += hex;
      RtfHexByte(static_cast<uint8_t>(text[i + 1]), hex);
      (out += '\\') += hex;
      // Steps onto the second byte and starts the next run after it: for a pair at 3 and 4, i
      // becomes 4 and single becomes 5, where the loop continues.
      single = ++i + 1;
    }
    return out + RtfEncodeAnsi(text.substr(std::min(single, text.size())), false, keywords, hexSpecials);
  }
  AnsiString s(text);
  // With hexSpecials no backslash is added, since RtfEscapeAnsi will write these characters as
  // hexadecimal and would encode the added backslash as well. Code is meant to keep its control
  // words, so it gets none either.
  if (!isCode && !hexSpecials) InsertCharBeforeSet(s, '\\', "\\{}");
  RtfEscapeAnsi(s, keywords, hexSpecials);
  return s;
}

void RtfWriteUnicode(TStream& stream, std::string_view raw, int codePage, bool initialFallback, bool forceFallback,
                     bool isCode, bool fieldInstruction, bool hexSpecials) {
  CheckEvenLength(raw);
  const size_t start = initialFallback ? 1 : 0;
  const bool fallback = initialFallback || forceFallback;
  size_t u = start;
  AnsiString out;
  out.reserve(raw.size() / 2);
  for (size_t i = 0; i < raw.size() / 2; ++i) {
    char16_t h = UnitAt(raw, i);
    // Printable ASCII other than the RTF's own specials goes as it is (what the encoder below gives it),
    // without a call per character: a paragraph can be megabytes.
    if (h >= 0x20 && h <= 0x7F && h != u'\\' && h != u'{' && h != u'}') {
      out.push_back(static_cast<char>(h));
      continue;
    }
    if (h >= 1 && h <= 0x7F) {
      // A backslash inside a field instruction is read twice, first as RTF and then as field
      // syntax, so four are written: RTF makes two of them and the field one.
      if (!isCode && fieldInstruction && h == u'\\')
        out += "\\\\\\\\";
      else
        out += RtfEncodeAnsi(std::string(1, static_cast<char>(h)), isCode, false, hexSpecials);
      continue;
    }
    const char* word = nullptr;
    // Characters with an RTF control word of their own take it and need no fallback. Code skips
    // this table and goes on to the numeric form.
    if (!isCode) {
      switch (h) {
      case 0x0095: word = "\\bullet "; break;
      case 0x00A0: word = "\\~"; break;
      case 0x00AD: word = "\\-"; break;
      case 0x2002: word = "{\\enspace }"; break;
      case 0x2003: word = "{\\emspace }"; break;
      case 0x2005: word = "{\\qmspace }"; break;
      case 0x200C: word = "\\zwnj "; break;
      case 0x200D: word = "\\zwj "; break;
      case 0x2013: word = "\\endash "; break;
      case 0x2014: word = "\\emdash "; break;
      case 0x2018: word = "\\lquote "; break;
      case 0x2019: word = "\\rquote "; break;
      case 0x201C: word = "\\ldblquote "; break;
      case 0x201D: word = "\\rdblquote "; break;
      default: break;
      }
    }
    if (word) {
      out += word;
      continue;
    }
    AnsiString converted;
    if (fallback) {
      converted = RawUnicodeToAnsi(codePage, raw.substr(2 * i, 2));
      if (converted.size() != u) {
        out += "\\uc" + std::to_string(converted.size());
        u = converted.size();
      }
    }
    out += "\\u" + std::to_string(static_cast<unsigned>(h)) + " ";
    if (fallback) out += RtfEncodeAnsi(converted, false, true, false, codePage);
  }
  // Restores the count that was in force at the beginning, because the RTF written after this text
  // relies on it.
  if (u != start) out += "\\uc" + std::to_string(start);
  stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

AnsiString RtfEncodeUnicodeEx(std::u16string_view text, int codePage, bool fallback, bool forceFallback, bool isCode,
                              bool hexSpecials) {
  TMemoryStream ms;
  RtfWriteUnicode(ms, UnicodeToRawString(text), codePage, fallback, forceFallback, isCode, false, hexSpecials);
  return AnsiString(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
}

AnsiString RtfEncodeUnicode(std::u16string_view text, int codePage, bool fallback) {
  return RtfEncodeUnicodeEx(text, codePage, fallback, true, false, false);
}

// ----- Paths and URLs ------------------------------------------------------------------------------------

bool IsUrlText(std::u16string_view text) {
  static const char* const kPrefixes[] = {"http://", "ftp://", "file://", "gopher://", "mailto:", "https://",
                                          "news:",   "telnet:", "wais:", "www.",      "ftp."};
  for (const char* p : kPrefixes) {
    std::string_view prefix(p);
    if (text.size() > prefix.size() && StartsWithNoCase(text, prefix)) return true;
  }
  return false;
}

bool IsEmailAddress(std::u16string_view text) {
  size_t at = text.find(u'@');
  size_t dot = text.rfind(u'.');
  return at != std::u16string_view::npos && dot != std::u16string_view::npos && at < dot;
}

UnicodeString ExtractUrlRoot(std::u16string_view text) {
  size_t p = text.find(u"://");
  std::u16string_view scheme, rest = text;
  if (p != std::u16string_view::npos) {
    scheme = text.substr(0, p + 3);
    rest = text.substr(p + 3);
  }
  size_t slash = rest.find(u'/');
  if (slash != std::u16string_view::npos) {
    size_t other = rest.find_first_of(u"\\?");
    rest = rest.substr(0, std::min(slash, other));
  }
  return UnicodeString(scheme) + UnicodeString(rest);
}

// Recognises a URL, a drive such as "C:" and a share such as "\\server\share", and returns the
// root without a separator after it. A relative path, or a server without a share, has an empty
// root.
UnicodeString PathRoot(std::u16string_view fileName) {
  if (fileName.find(u"://") != std::u16string_view::npos) return ExtractUrlRoot(fileName);
  if (fileName.size() >= 2 && fileName[1] == u':') return UnicodeString(fileName.substr(0, 2));
  if (fileName.size() >= 2 && fileName[0] == u'\\' && fileName[1] == u'\\') {
    size_t server = fileName.find(u'\\', 2);
    if (server == std::u16string_view::npos || server == 2) return {};
    size_t share = fileName.find(u'\\', server + 1);
    return UnicodeString(fileName.substr(0, share == std::u16string_view::npos ? fileName.size() : share));
  }
  return {};
}

// Returns what lies between the root and the file name, with its separators: "C:\docs\a.txt" gives
// "\docs\". Root, folder and file name joined together give the whole path again, which
// MakeRelativePath uses to find the file name.
UnicodeString PathFolder(std::u16string_view fileName) {
  UnicodeString root = PathRoot(fileName);
  std::u16string_view rest = fileName.substr(std::min(root.size(), fileName.size()));
  size_t last = rest.find_last_of(u":/\\");
  return last == std::u16string_view::npos ? UnicodeString() : UnicodeString(rest.substr(0, last + 1));
}

UnicodeString MakeRelativePath(std::u16string_view base, std::u16string_view target) {
  if (target.find(u'?') != std::u16string_view::npos) return UnicodeString(target);
  UnicodeString baseRoot = PathRoot(base), targetRoot = PathRoot(target);
  // There is no relative way between different roots, so the target stays absolute. The comparison
  // is exact, so "C:" and "c:" count as different roots.
  if (baseRoot != targetRoot) return UnicodeString(target);
  UnicodeString baseFolder = BackslashesToSlashes(PathFolder(base));
  UnicodeString targetFolderRaw = PathFolder(target);
  UnicodeString targetFile(target.substr(std::min(target.size(), targetRoot.size() + targetFolderRaw.size())));
  // For base "C:\docs\a\x.htm" and target "C:\docs\img\p.png" the parts are "", "docs", "a", ""
  // and "", "docs", "img", "". The first two agree, so i becomes 2, and the result is
  // "../img/p.png".
  std::vector<UnicodeString> b = SplitAt(baseFolder, u'/');
  std::vector<UnicodeString> t = SplitAt(BackslashesToSlashes(targetFolderRaw), u'/');
  size_t i = 0;
  while (i < b.size() && i < t.size() && b[i] == t[i]) ++i;
  UnicodeString r;
  // Starts at i + 1 because the last part of the base is the empty one after its final slash and
  // not a folder. In the example above this leaves one step up, for "a".
  for (size_t k = i + 1; k < b.size(); ++k) r += u"../";
  if (i < t.size()) {
    // An empty part here is the end of the target's folder, reached when the target lies in a
    // parent folder of the base; writing it would add a stray slash after the steps up.
    if (!t[i].empty()) r += t[i] + u"/";
    for (size_t k = i + 1; k < t.size(); ++k) {
      r += t[k];
      if (k + 1 < t.size()) r += u"/";
    }
  }
  return r + targetFile;
}

// ----- Units and scaling ---------------------------------------------------------------------------------

double UnitsPerInch(TZVUnits units) {
  switch (units) {
  case zvuInches: return 1;
  case zvuCentimeters: return 2.54;
  case zvuMillimeters: return 25.4;
  case zvuPicas: return 6;
  // Only a positive override counts; zero, the initial value, means the usual 96 pixels per inch.
  case zvuPixels: return PixelsPerInchOverride > 0 ? PixelsPerInchOverride : kScreenPixelsPerInch;
  case zvuPoints: return 72;
  }
  return 1;
}

// There are 1440 twips in an inch, so 1 point gives 1440 / 72 = 20 and 2.54 centimetres give 1440.
int32_t UnitsToTwips(TZVUnits units, TZVLength value) {
  double twips = std::nearbyint(value * 1440.0 / UnitsPerInch(units));
  // The condition is written as a negated range test so that it also catches NaN, for which both
  // comparisons are false. It has to come before the cast, which is undefined for values outside
  // the range.
  if (!(twips >= INT32_MIN && twips <= INT32_MAX)) RaiseIntOverflow();
  return static_cast<int32_t>(twips);
}

TZVLength TwipsToUnits(int64_t twips, TZVUnits units) { return UnitsPerInch(units) * static_cast<double>(twips) / 1440.0; }

// Multiplies in 64 bits and rounds halves away from zero: 5 * 3 / 2 gives 8 and -5 * 3 / 2 gives
// -8. A zero denominator or a result beyond 32 bits gives -1, which can also be a true result, so
// it cannot serve alone as an error sign.
int32_t MulDiv(int32_t value, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(value) * numerator;
  int64_t q = product / denominator;
  int64_t rem = product % denominator;
  // The denominator is widened before its sign is changed, since the negative of INT32_MIN does
  // not fit 32 bits.
  if (2 * (rem < 0 ? -rem : rem) >= (denominator < 0 ? -static_cast<int64_t>(denominator) : denominator))
    q += ((product < 0) != (denominator < 0)) ? -1 : 1;
  if (q < INT32_MIN || q > INT32_MAX) return -1;
  return static_cast<int32_t>(q);
}

// Scales by the ratio of the two resolutions: 10 pixels at 96 per inch become 62.5 at 600 and are
// rounded to 63. Going back gives 10 here, but rounding makes the way back inexact in general. A
// resolution of 0 in the divisor gives -1.
int32_t ScreenToDeviceX(int32_t x, const TZVScreenAndDevice& sad) { return MulDiv(x, sad.ppixDevice, sad.ppixScreen); }
int32_t ScreenToDeviceY(int32_t y, const TZVScreenAndDevice& sad) { return MulDiv(y, sad.ppiyDevice, sad.ppiyScreen); }
int32_t DeviceToScreenX(int32_t x, const TZVScreenAndDevice& sad) { return MulDiv(x, sad.ppixScreen, sad.ppixDevice); }
int32_t DeviceToScreenY(int32_t y, const TZVScreenAndDevice& sad) { return MulDiv(y, sad.ppiyScreen, sad.ppiyDevice); }

// ----- Pictures and fonts --------------------------------------------------------------------------------

bool GraphicMayBeTransparent(const TGraphic* graphic) {
  // Only a bitmap is asked for its setting, and a JPEG cannot be transparent. Every other kind
  // answers True, so a caller prepares for transparency even where the picture has none.
  if (!graphic) return false;
  if (auto* bitmap = dynamic_cast<const TBitmap*>(graphic)) return bitmap->GetTransparent();
  if (dynamic_cast<const TJPEGImage*>(graphic)) return false;
  return true;
}

std::unique_ptr<TGraphic> CopyGraphic(const TGraphic& source) {
  // The hook gets the first chance to create the object, and the lookup by class name follows when
  // there is no hook or it returns null. When both fail the result is null, so callers have to
  // test it.
  std::unique_ptr<TGraphic> copy = CreateGraphicHook ? CreateGraphicHook(source.ClassName()) : nullptr;
  if (!copy) copy = CreateGraphicByClassName(source.ClassName());
  if (!copy) return nullptr;
  if (!source.GetEmpty()) copy->LoadFromBytes(source.SaveToBytes());
  copy->SetTransparent(source.GetTransparent());
  if (auto* s = dynamic_cast<const TBitmap*>(&source)) {
    // The static cast relies on the copy having the same class as the source, so a hook that is
    // asked for a bitmap class must return a TBitmap.
    auto* c = static_cast<TBitmap*>(copy.get());
    c->TransparentMode = s->TransparentMode;
    c->TransparentColor = s->TransparentColor;
  }
  return copy;
}

void SetGraphicPalette(TGraphic* graphic, const TZVLogPalette* palette) {
  if (!graphic || !palette) return;
  // The JPEG is switched to 8 bits per pixel before it gets the palette, because a palette applies
  // only to pixels that are stored as indexes.
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic)) jpeg->SetPixelFormat(jf8Bit);
  // A picture that takes the palette holds a reference; otherwise it goes with this one.
  graphic->SetPalette(CreatePalette(*palette));
}

// Failures of any kind give null, exceptions too: the function is noexcept, so one that left it
// would end the program.
std::unique_ptr<TPngImage> IconToPng(const TIcon* icon) noexcept {
  try {
    if (!icon) return nullptr;
    std::unique_ptr<TBitmap> color = icon->ColorBitmap();
    std::unique_ptr<TBitmap> mask = icon->MaskBitmap();
    if (!color || !mask || color->GetEmpty()) return nullptr;
    const int w = color->GetWidth(), h = color->GetHeight();
    // A mask of another size would be read past its rows.
    if (mask->GetWidth() != w || mask->GetHeight() != h) return nullptr;
    // The pixels must have 32 bits before the rows are read below, since the alpha value is taken
    // from the fourth byte of each pixel.
    color->SetPixelFormat(pf32bit);
    color->SetTransparent(false);
    auto png = std::make_unique<TPngImage>();
    png->Assign(*color);
    png->CreateAlpha();
    // One non-zero alpha byte is enough to show that the icon has an alpha channel. If all are
    // zero the channel is taken as missing, because using it would make the whole picture
    // invisible.
    bool hasAlpha = false;
    for (int y = 0; y < h && !hasAlpha; ++y) {
      const uint8_t* row = color->ScanLine(y);
      for (int x = 0; x < w; ++x)
        if (row[x * 4 + 3] != 0) {
          hasAlpha = true;
          break;
        }
    }
    if (hasAlpha) {
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = color->ScanLine(y);
        uint8_t* alpha = png->AlphaScanline(y);
        for (int x = 0; x < w; ++x) alpha[x] = row[x * 4 + 3];
      }
    } else {
      mask->SetPixelFormat(pf24bit);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = mask->ScanLine(y);
        uint8_t* alpha = png->AlphaScanline(y);
        for (int x = 0; x < w; ++x) alpha[x] = static_cast<uint8_t>(255 - row[x * 4]);
      }
    }
    return png;
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TZVOutlineTextMetric> GetOutlineTextMetrics(TZVCanvas* canvas) {
  if (!canvas) return nullptr;
  auto metrics = std::make_unique<TZVOutlineTextMetric>();
  if (!canvas->GetOutlineTextMetrics(*metrics)) return nullptr;
  // A thickness of 0 would make the underline vanish, so it is raised to 1.
  if (metrics->UnderscoreSize == 0) metrics->UnderscoreSize = 1;
  return metrics;
}

std::unique_ptr<TGraphic> CreateGraphicDefault(const UnicodeString& graphicClass) {
  return CreateGraphicByClassName(graphicClass);
}

void AfterImportGraphicDefault(TGraphic*) {}

// With no hook set, CopyGraphic goes straight to the class name lookup. Both hooks are shared by
// the whole program, so setting one affects every document.
TZVCreateGraphicHook CreateGraphicHook = nullptr;
TZVAfterImportGraphicHook AfterImportGraphicHook = nullptr;

namespace {
// Holds a sum at the limit of the type instead of letting it wrap to the opposite sign.
int SaturateToInt32(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
} // namespace

// Changes the advances so that their sum reaches the target, unless a value is stopped at the
// 32-bit limit. For 10, 10, 10 and a target of 35, every advance first gets 1, and the remaining 2
// go to the first two, giving 12, 12, 11.
void SpreadAdvances(std::vector<int>& advances, int64_t target) {
  const int64_t n = static_cast<int64_t>(advances.size());
  if (n == 0) return; // nothing to spread over
  int64_t sum = 0;
  for (int a : advances) sum += a;
  int64_t d = target - sum;
  if (d == 0) return;
  // When the difference is at least one unit per element, every element takes an equal share. The
  // remainder keeps the sign of the difference, so the loop below can both widen and narrow.
  if ((d < 0 ? -d : d) >= n) {
    for (int& a : advances) a = SaturateToInt32(int64_t{a} + d / n);
    d %= n;
  }
  int64_t index = 0;
  while (index < n && d != 0) {
    const int64_t ad = d < 0 ? -d : d;
    // Divides the elements still ahead into one gap more than there are units left, which spaces
    // the corrections evenly: with 10 elements and 2 units they fall on indexes 3 and 6. As fewer
    // units than elements remain, each unit goes to a different element.
    index += (n - index - 1) / (ad + 1);
    const int step = d < 0 ? -1 : 1;
    advances[static_cast<size_t>(index)] = SaturateToInt32(int64_t{advances[static_cast<size_t>(index)]} + step);
    d -= step;
  }
}

} // namespace qzr
