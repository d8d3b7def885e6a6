// The effect-file parser: takes the file's techniques, samplers, texture parameters and
// annotations out of the HLSL, gives every numeric parameter its constant registers, and compiles
// each pass's pixel shader from what remains.
#include "platform/gfx/GfxEffect.h"

#include "platform/base/Numbers.h"
#include "platform/base/Path.h"
#include "platform/gfx/GfxDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace zenolo {

namespace {

std::string Trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Comments become blanks (line breaks kept), so positions and lines stay as written.
std::string StripComments(const std::string &text)
{
    // The copy keeps every position of the input, and only comment characters are overwritten, so
    // the output has the same length and the same line breaks.
    std::string out = text;
    bool inString = false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '"')
            inString = !inString;
        if (inString)
            continue;
        // A line comment is blanked up to, but not including, its '\n'; the loop's ++i then steps
        // over that newline.
        if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
            --i;
        }
    }
    return out;
}

// Deeper than any shader nests its blocks and expressions; the compiler behind the parser walks
// the nesting recursively.
constexpr size_t kMaxNesting = 64;

// The top-level pieces of the file: declarations (up to their ';'), definitions (up to their
// closing brace) and preprocessor lines.
bool SplitItems(const std::string &text, std::vector<std::string> *items, std::string *error)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= n)
            break;
        const size_t start = i;
        // A preprocessor line becomes an item of its own, without its newline; Parse adds the
        // newline back.
        if (text[i] == '#') {
            while (i < n && text[i] != '\n')
                ++i;
            items->push_back(text.substr(start, i - start));
            continue;
        }
        // Stray ';' between items (such as the one after a struct's or technique's closing brace)
        // are dropped.
        if (text[i] == ';') {
            ++i;
            continue;
        }
        std::string open; // the brackets open at this point, innermost last
        // seenEquals marks an initializer at the top level, so the '}' of "float2 v = { 1, 2 }"
        // does not end the item; the item then runs on to its ';'.
        bool seenEquals = false, done = false;
        // A struct also ends at its ';' and not at its brace. The boundary test keeps a name like
        // "structure" from counting.
        const bool isStruct = text.compare(i, 6, "struct") == 0 && (i + 6 >= n || !IsIdentChar(text[i + 6]));
        for (; i < n && !done; ++i) {
            const char c = text[i];
            // A quoted string is skipped whole, so brackets or ';' inside it are not counted; i
            // lands on the closing quote and the loop's ++i moves past it.
            if (c == '"') {
                const size_t close = text.find('"', i + 1);
                if (close == std::string::npos) {
                    *error = "unterminated string";
                    return false;
                }
                i = close;
                continue;
            }
            if (open.empty() && c == '=')
                seenEquals = true;
            // An annotation's angle brackets count only at the top level.
            if (c == '{' || c == '(' || c == '[' || (open.empty() && c == '<')) {
                // Guards the nesting depth before the bracket is pushed, so `open` never holds
                // more than kMaxNesting brackets.
                if (open.size() >= kMaxNesting) {
                    *error = "brackets nested deeper than " + std::to_string(kMaxNesting);
                    return false;
                }
                open += c;
            } else if (c == '}' || c == ')' || c == ']' || (c == '>' && !open.empty() && open.back() == '<')) {
                const char expected = c == '}' ? '{' : c == ')' ? '(' : c == ']' ? '[' : '<';
                if (open.empty() || open.back() != expected) {
                    *error = "unbalanced brackets";
                    return false;
                }
                open.pop_back();
                // A top-level '}' ends a function or technique definition. In "float4 Main() :
                // COLOR { return 0; }" the inner ';' sits at depth 1, so only the final brace ends
                // the item.
                if (c == '}' && open.empty() && !seenEquals && !isStruct) {
                    items->push_back(text.substr(start, i + 1 - start));
                    done = true;
                }
            } else if (c == ';' && open.empty()) {
                // The item ends just before its ';', which is not kept.
                items->push_back(text.substr(start, i - start));
                done = true;
            }
        }
        // The text ended inside an item. Open brackets make that an error; otherwise the trimmed
        // rest is kept as a last item, such as a final declaration with no ';'.
        if (!done) {
            if (!open.empty()) {
                *error = "unbalanced brackets at the end of the file";
                return false;
            }
            const std::string rest = Trim(text.substr(start));
            if (!rest.empty())
                items->push_back(rest);
        }
    }
    return true;
}

// Skips leading space and returns the identifier that follows it. *end is the index in s just past
// it, or the index of the first non-space character when no identifier starts there, in which case
// the result is empty.
std::string FirstWord(const std::string &s, size_t *end = nullptr)
{
    size_t a = 0;
    while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    size_t b = a;
    while (b < s.size() && IsIdentChar(s[b]))
        ++b;
    if (end)
        *end = b;
    return s.substr(a, b - a);
}

// The numbers of an initializer, in order ("float2(-3, 0)" gives -3 and 0).
std::vector<float> Numbers(const std::string &s)
{
    std::vector<float> values;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Identifiers are skipped whole, so the 2 of "float2" or the 0 of "TEXCOORD0" never
        // becomes a value.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (i < s.size() && IsIdentChar(s[i]))
                ++i;
            continue;
        }
        // A sign belongs to the number only when a digit or a point directly follows it. In "a -
        // 3" the '-' is followed by a space, so the value is read as 3.
        const bool signedNumber = (c == '-' || c == '+') && i + 1 < s.size() &&
                                  (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '.');
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) || signedNumber) {
            // Read as the file spells it, a point before the decimals, in every locale.
            double v = 0;
            size_t end = i;
            // ReadNumber advances `end` past the number it reads; the loop resumes from there.
            if (!ReadNumber(s, end, v)) {
                // A sign and a point with no digit after them ("-.") are no number.
                ++i;
                continue;
            }
            values.push_back(float(v));
            i = end;
            // Suffix letters such as the f of "1.5f" are consumed with the number, so they are not
            // taken as the start of an identifier.
            while (i < s.size() && (s[i] == 'f' || s[i] == 'F' || s[i] == 'h'))
                ++i;
            continue;
        }
        // Commas, parentheses, operators and spaces separate values and produce nothing.
        ++i;
    }
    return values;
}

// "float" 1, "float3" 3, "float4x4" 16 (4 registers), "bool" 1 ...
bool NumericType(const std::string &type, int *components, int *registers)
{
    // Each base name must be a prefix of the type, followed by nothing or by a digit, so "floaty"
    // and "boolean" are not numeric.
    static const char *const bases[] = {"float", "half", "int", "bool", "double", "uint"};
    std::string_view rest;
    bool known = false;
    for (const char *base : bases) {
        const std::string_view b(base);
        if (type.compare(0, b.size(), b) != 0)
            continue;
        rest = std::string_view(type).substr(b.size());
        if (rest.empty() || std::isdigit(static_cast<unsigned char>(rest[0]))) {
            known = true;
            break;
        }
    }
    if (!known)
        return false;
    // Each size must be from 1 to 4. "float5" and "float0" are rejected and left for the compiler
    // to judge.
    auto digit = [](char c) { return c >= '1' && c <= '4'; };
    int rows = 1, columns = 0;
    if (!rest.empty()) {
        if (!digit(rest[0]))
            return false;
        rows = rest[0] - '0';
        rest.remove_prefix(1);
        if (!rest.empty()) {
            // A matrix suffix is exactly 'x' and one digit: "float4x4" passes, while "float4x" and
            // "float4x44" fail.
            if (rest.size() != 2 || rest[0] != 'x' || !digit(rest[1]))
                return false;
            columns = rest[1] - '0';
        }
    }
    // Example: float3x4 gives 3 x 4 = 12 components in 4 registers, while float4 gives 4
    // components in 1 register.
    if (columns) {
        *components = rows * columns;
        *registers = columns; // column-major, one register per column
    } else {
        *components = rows;
        *registers = 1;
    }
    return true;
}

// A small cursor over untrusted text. Every step moves forward or fails, so reading a file costs
// at most a few passes over it: no backtracking, no recursion.
struct Scanner
{
    // The scanner does not own the text; each use scans a string that outlives it.
    std::string_view text;
    // The index of the next unread character; it equals text.size() at the end.
    size_t at = 0;

    bool AtEnd() const { return at >= text.size(); }
    // Returns '\0' at the end, so Take and the digit loops never read past the text.
    char Peek() const { return AtEnd() ? '\0' : text[at]; }
    void SkipSpace()
    {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    }
    // Skips white space first, then consumes c only when it comes next.
    bool Take(char c)
    {
        SkipSpace();
        if (Peek() != c)
            return false;
        ++at;
        return true;
    }
    // An identifier (letters, digits, '_'); empty when none starts here.
    std::string Word()
    {
        SkipSpace();
        const size_t start = at;
        while (!AtEnd() && IsIdentChar(text[at]))
            ++at;
        return std::string(text.substr(start, at - start));
    }
    // Everything up to (not including) c; false when c never comes.
    bool Until(char c, std::string *out)
    {
        const size_t end = text.find(c, at);
        if (end == std::string_view::npos)
            return false;
        *out = std::string(text.substr(at, end - at));
        at = end;
        return true;
    }
};

// The pieces of a text between top-level ';' (strings in quotes kept whole).
std::vector<std::string> Statements(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Quotes toggle the flag, so a ';' inside an annotation string does not split the
        // statement.
        if (text[i] == '"')
            inString = !inString;
        else if (text[i] == ';' && !inString) {
            result.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return result; // a trailing piece without ';' is not a statement
}

// Annotation entries: "type Name = "text";" or "type Name = value;". False when the text holds
// anything else.
bool ParseAnnotations(const std::string &text, std::map<std::string, std::string> *result)
{
    size_t used = 0;
    for (const std::string &statement : Statements(text)) {
        // Counts each statement plus its ';', so whatever lies past `used` at the end is the
        // unterminated tail.
        used += statement.size() + 1;
        Scanner in{statement};
        // The type word is required but not kept; only name and value are stored, and a repeated
        // name overwrites the earlier one.
        const std::string type = in.Word();
        const std::string name = in.Word();
        if (type.empty() || name.empty() || !in.Take('='))
            return false;
        in.SkipSpace();
        std::string value;
        // A quoted value is everything between the quotes, kept verbatim, and nothing may follow
        // the closing quote.
        if (in.Peek() == '"') {
            ++in.at;
            if (!in.Until('"', &value))
                return false;
            ++in.at;
            in.SkipSpace();
            if (!in.AtEnd())
                return false;
        } else {
            // An unquoted value is kept as trimmed text, such as "0.5"; an empty one fails.
            value = Trim(std::string(in.text.substr(in.at)));
            if (value.empty())
                return false;
        }
        (*result)[name] = value;
    }
    // The tail must be blank. In "string UIName = "Gain"; float UIMin = 0" the second entry has no
    // ';', so the result is false. An empty text gives true and no entries.
    return Trim(text.substr(std::min(used, text.size()))).empty();
}

// State assignments of a sampler or a pass: "Name = value;" or "Name = <value>;". Statements of
// another shape (a pass's shader line) are left to their own readers.
std::map<std::string, std::string> ParseStates(const std::string &text)
{
    std::map<std::string, std::string> result;
    for (const std::string &statement : Statements(text)) {
        Scanner in{statement};
        const std::string name = in.Word();
        // Statements that are not "Name = ..." are skipped without error.
        if (name.empty() || !in.Take('='))
            continue;
        // "<Tex>" yields the word inside the angle brackets.
        const bool angled = in.Take('<');
        const std::string value = in.Word();
        // The value must be a single identifier, whose digits count as identifier characters, so
        // "1" is accepted.
        if (value.empty() || (angled && !in.Take('>')))
            continue;
        in.SkipSpace();
        // Text after the value drops the statement. "PixelShader = compile ps_2_0 Main()" is not a
        // state, and only ReadPixelShader reads it. Names are lowered and values kept as written.
        if (in.AtEnd())
            result[Lower(name)] = value;
    }
    return result;
}

// Compared in lower case. Every word other than wrap, mirror and border, including "clamp" and
// unknown ones, gives Clamp.
uint32_t AddressOf(const std::string &value)
{
    const std::string v = Lower(value);
    if (v == "wrap")
        return uint32_t(GfxAddress::Wrap);
    if (v == "mirror")
        return uint32_t(GfxAddress::Mirror);
    if (v == "border")
        return uint32_t(GfxAddress::Border);
    return uint32_t(GfxAddress::Clamp);
}

// Compared in lower case. Every word other than none and point, including "linear" and unknown
// ones, gives Linear.
uint32_t FilterOf(const std::string &value)
{
    const std::string v = Lower(value);
    if (v == "none")
        return uint32_t(GfxFilter::None);
    if (v == "point")
        return uint32_t(GfxFilter::Point);
    return uint32_t(GfxFilter::Linear);
}

} // namespace

// Fills a GfxEffect's lists directly: parameters, samplers, techniques and the rebuilt HLSL.
class GfxEffectParser
{
public:
    // The float constant registers of the largest pixel shader model of the effect framework
    // (ps_3_0); a file whose parameters need more cannot be drawn.
    static constexpr int kConstantRegisters = 224;

    // Strips comments and splits the text into items, then handles each item by its first word. At
    // the end it compiles each pass's function. It returns false, with one reason in *messages,
    // only for errors of reading the file.
    static bool Parse(GfxEffect &effect, const std::string &source, std::string *messages)
    {
        std::vector<std::string> items;
        std::string error;
        // Comments are blanked first, so braces, ';' and quotes inside them never affect the
        // splitting.
        if (!SplitItems(StripComments(source), &items, &error)) {
            *messages = error;
            return false;
        }
        // The source handed to the compiler. Preprocessor lines, structs, functions, statics and
        // unrecognised declarations pass through; samplers and numeric parameters are declared
        // again with explicit registers; textures and techniques are left out.
        std::string hlsl;
        // Registers are handed out in declaration order, and each numeric parameter gets a
        // contiguous range.
        int nextRegister = 0;
        // Sampler stages are likewise given in declaration order, starting at 0.
        int nextStage = 0;
        // A global declared twice is an error of the file; the compiler's own handling of a
        // uniform declared again with another type is not to be relied on (it crashes).
        std::set<std::string> globals;
        // Only textures, samplers and numeric parameters are checked for duplicates; functions,
        // statics and pass-through items are not.
        auto declareOnce = [&](const std::string &name) {
            if (globals.insert(name).second)
                return true;
            *messages = "\"" + name + "\" is declared twice";
            return false;
        };
        for (const std::string &raw : items) {
            std::string item = Trim(raw);
            if (item.empty())
                continue;
            if (item[0] == '#') {
                hlsl += item + "\n";
                continue;
            }
            size_t wordEnd = 0;
            std::string word = FirstWord(item, &wordEnd);
            if (word == "technique" || word == "technique10" || word == "technique11") {
                if (!ParseTechnique(effect, item.substr(wordEnd), messages))
                    return false;
                continue;
            }
            if (word == "struct" || IsFunction(item)) {
                // Functions end with their own '}' and need no ';'. A struct lost its ';' in
                // SplitItems, so one is added back.
                hlsl += item + (item.back() == '}' && word != "struct" ? "\n\n" : ";\n\n");
                continue;
            }
            // Qualifiers of a global.
            bool isStatic = false;
            // Strips any run of qualifiers. "static const float k = 2" leaves "float k = 2" with
            // isStatic set; the other qualifiers are simply dropped.
            while (word == "uniform" || word == "extern" || word == "shared" || word == "static" ||
                   word == "const") {
                isStatic = isStatic || word == "static";
                item = Trim(item.substr(wordEnd));
                word = FirstWord(item, &wordEnd);
            }
            if (isStatic) {
                // A static global is no parameter: it has no register and no handle, and goes to
                // the compiler as written with "static" put back.
                hlsl += "static " + item + ";\n";
                continue;
            }
            const std::string lowerType = Lower(word);
            // A texture emits no HLSL. It becomes a parameter with 0 components, so the float
            // setters refuse it and BeginPass uploads no constants for it.
            if (lowerType == "texture" || lowerType == "texture2d") {
                GfxEffect::Parameter p;
                p.type = "texture";
                p.name = FirstWord(item.substr(wordEnd));
                p.components = 0;
                if (p.name.empty() || !AnnotationsOf(item, &p.annotations)) {
                    *messages = "cannot read the texture \"" + Excerpt(item) + "\"";
                    return false;
                }
                if (!declareOnce(p.name))
                    return false;
                effect.m_parameters.push_back(std::move(p));
                continue;
            }
            // Any type starting with "sampler" in any case is a sampler. Its stage is assigned
            // before the limit check below.
            if (lowerType.rfind("sampler", 0) == 0) {
                GfxEffect::Sampler s;
                s.name = FirstWord(item.substr(wordEnd));
                s.stage = nextStage++;
                const size_t open = item.find('{');
                const size_t close = item.rfind('}');
                // The state block is optional; without one the sampler has no states and no
                // texture.
                if (open != std::string::npos && close != std::string::npos && close > open) {
                    s.states = ParseStates(item.substr(open + 1, close - open - 1));
                    // "Texture = <Tex>" names the texture parameter that BeginPass binds at this
                    // stage.
                    auto t = s.states.find("texture");
                    if (t != s.states.end())
                        s.textureParameter = t->second;
                }
                // Only GfxDevice::kStages samplers fit, so a sampler past that limit fails the
                // whole parse.
                if (s.stage >= GfxDevice::kStages) {
                    *messages = "too many samplers (" + s.name + ")";
                    return false;
                }
                if (!declareOnce(s.name))
                    return false;
                // Declared as sampler2D whatever type the file gave, and bound to the stage's own
                // register.
                hlsl += "sampler2D " + s.name + " : register(s" + std::to_string(s.stage) + ");\n";
                effect.m_samplers.push_back(std::move(s));
                continue;
            }
            int components = 0, registers = 0;
            // Types that are not numeric pass through unchanged.
            if (!NumericType(word, &components, &registers)) {
                hlsl += item + ";\n"; // not ours to understand: the compiler judges it
                continue;
            }
            GfxEffect::Parameter p;
            std::string annotations, initial;
            std::string error;
            if (!ReadDeclaration(item.substr(wordEnd), &p, &annotations, &initial, &error)) {
                *messages = "cannot read the parameter \"" + Excerpt(item) + "\": " + error;
                return false;
            }
            if (!declareOnce(p.name))
                return false;
            // Every numeric parameter takes registers of its own, used by a pass or not, so the
            // whole file has to fit into the constant registers a pixel shader can address.
            const long long needed = (long long)p.elements * registers;
            // The product is taken in long long, and the test subtracts rather than adds, so no
            // sum can overflow. For example, a float4x4 array of 60 needs 240 registers, which is
            // more than 224, and fails.
            if (needed > kConstantRegisters - nextRegister) {
                *messages = "the parameter \"" + p.name + "\" needs " + std::to_string(needed) +
                            " constant registers; a pixel shader has " +
                            std::to_string(kConstantRegisters) + " (" +
                            std::to_string(kConstantRegisters - nextRegister) + " left)";
                return false;
            }
            p.type = word;
            p.components = components;
            p.registersPerElement = registers;
            p.firstRegister = nextRegister;
            nextRegister += p.elements * registers;
            if (!ParseAnnotations(annotations, &p.annotations)) {
                *messages = "cannot read the annotations of \"" + p.name + "\"";
                return false;
            }
            // Values start as elements x components zeros, and the initializer's numbers fill them
            // in order. "float3 c = float3(1, 2)" gives 1, 2, 0; any extra numbers are ignored.
            p.values.assign(size_t(p.elements * p.components), 0.0f);
            if (!initial.empty()) {
                const std::vector<float> numbers = Numbers(initial);
                for (size_t k = 0; k < numbers.size() && k < p.values.size(); ++k)
                    p.values[k] = numbers[k];
            }
            // Re-declared without semantic, annotations or initializer, so values reach the shader
            // only through the constants that BeginPass sets.
            hlsl += word + " " + p.name + (p.isArray ? "[" + std::to_string(p.elements) + "]" : "") +
                    " : register(c" + std::to_string(p.firstRegister) + ");\n";
            effect.m_parameters.push_back(std::move(p));
        }
        effect.m_hlsl = hlsl;
        // Compile failures do not fail the parse. They mark techniques invalid and append the
        // compiler's log to *messages.
        Compile(effect, messages);
        return true;
    }

private:
    // True for an item whose '(' comes before its first '{', with no '=' before that '(', and
    // which ends in '}'. "float4 Main(float2 uv : TEXCOORD0) : COLOR { ... }" qualifies; "float4 k
    // = float4(1, 2, 3, 4)" does not.
    static bool IsFunction(const std::string &item)
    {
        const size_t paren = item.find('(');
        const size_t brace = item.find('{');
        const size_t equals = item.find('=');
        return brace != std::string::npos && paren != std::string::npos && paren < brace &&
               (equals == std::string::npos || equals > paren) && item.back() == '}';
    }

    static bool AnnotationsOf(const std::string &item, std::map<std::string, std::string> *result)
    {
        // Takes the text from the first '<' to the last '>'. An item with no such pair succeeds
        // with no annotations.
        const size_t open = item.find('<');
        const size_t close = item.rfind('>');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return true;
        return ParseAnnotations(item.substr(open + 1, close - open - 1), result);
    }

    // "Name[N] : SEMANTIC < annotations > = initial" after the type. The annotations and the
    // initial values are handed back as text.
    static bool ReadDeclaration(const std::string &text, GfxEffect::Parameter *p,
                                std::string *annotations, std::string *initial, std::string *error)
    {
        Scanner in{text};
        p->name = in.Word();
        // Word() accepts leading digits, so a name like "2x" has to be rejected here.
        if (p->name.empty() || std::isdigit(static_cast<unsigned char>(p->name[0]))) {
            *error = "no name";
            return false;
        }
        if (in.Take('[')) {
            in.SkipSpace();
            long long count = 0;
            bool digits = false;
            while (std::isdigit(static_cast<unsigned char>(in.Peek()))) {
                digits = true;
                // The count is capped at 225 as digits arrive, so a long run like
                // "[99999999999999999999]" cannot overflow and is still rejected below.
                count = std::min<long long>(count * 10 + (in.Peek() - '0'), kConstantRegisters + 1LL);
                ++in.at;
            }
            if (!digits || !in.Take(']')) {
                *error = "the array size is not a number";
                return false;
            }
            // "[0]" is rejected; a declaration without brackets keeps elements as they were before
            // this call.
            if (count < 1) {
                *error = "an array needs at least one element";
                return false;
            }
            if (count > kConstantRegisters) {
                *error = "more elements than a pixel shader has constant registers (" +
                         std::to_string(kConstantRegisters) + ")";
                return false;
            }
            p->isArray = true;
            p->elements = int(count);
        }
        // The semantic is read only to check that it is there, and then discarded.
        if (in.Take(':') && in.Word().empty()) {
            *error = "no semantic after ':'";
            return false;
        }
        if (in.Take('<')) {
            // The annotation text runs up to the first '>' and is returned raw; Parse reads it
            // with ParseAnnotations.
            if (!in.Until('>', annotations)) {
                *error = "unterminated annotations";
                return false;
            }
            ++in.at; // past '>'
        }
        // The initializer is everything after '=', returned as raw text.
        if (in.Take('='))
            *initial = std::string(in.text.substr(in.at));
        else {
            // Without '=', only white space may follow.
            in.SkipSpace();
            if (!in.AtEnd()) {
                *error = "unexpected text";
                return false;
            }
        }
        return true;
    }

    // `text` is what follows the technique keyword. It fails only when the name or the outer
    // braces are missing, and every technique read is appended, valid or not.
    static bool ParseTechnique(GfxEffect &effect, const std::string &text, std::string *messages)
    {
        GfxEffect::Technique technique;
        technique.name = FirstWord(text);
        const size_t open = text.find('{');
        // The body runs from the first '{' to the last '}'.
        const size_t close = text.rfind('}');
        if (technique.name.empty() || open == std::string::npos || close == std::string::npos ||
            close < open) {
            *messages = "cannot read a technique";
            return false;
        }
        const std::string body = text.substr(open + 1, close - open - 1);
        // Passes: "pass Name < annotations > { states }".
        size_t at = 0;
        // Each standalone "pass" starts a candidate pass.
        while ((at = FindWord(body, "pass", at)) != std::string::npos) {
            Scanner in{body, at + 4};
            // `at` moves on before parsing, so a "pass" that does not start a pass cannot be found
            // again and loop forever.
            at += 4; // a "pass" that starts no pass: the search goes on after it
            GfxEffect::Pass p;
            p.name = in.Word();
            std::string skipped, states;
            if (in.Take('<')) {
                // An unterminated pass annotation ends the search for passes.
                if (!in.Until('>', &skipped))
                    break;
                ++in.at;
            }
            // A pass body is taken up to its first '}'.
            if (!in.Take('{') || !in.Until('}', &states))
                continue;
            // The search resumes just after the pass's closing brace.
            at = in.at + 1;
            p.states = ParseStates(states);
            std::string arguments;
            // A pass whose shader takes arguments is still recorded, but its technique is marked
            // invalid. A pass with no shader line keeps an empty function, which Compile also
            // treats as invalid.
            if (ReadPixelShader(states, &p.function, &arguments) && !Trim(arguments).empty()) {
                technique.valid = false;
                *messages += "pass " + p.name + " of " + technique.name +
                             ": arguments to a pass's shader are not supported\n";
            }
            technique.passes.push_back(std::move(p));
        }
        // A technique with no passes cannot be drawn.
        if (technique.passes.empty())
            technique.valid = false;
        effect.m_techniques.push_back(std::move(technique));
        return true;
    }

    // The next "word" at or after from that stands alone (not part of a longer identifier).
    static size_t FindWord(const std::string &text, const char *word, size_t from)
    {
        const size_t length = std::strlen(word);
        for (size_t at = text.find(word, from); at != std::string::npos;
             at = text.find(word, at + 1)) {
            const bool before = at == 0 || !IsIdentChar(text[at - 1]);
            // Example: "passes" and "pass0" do not match "pass", because an identifier character
            // follows the word.
            const bool after = at + length >= text.size() || !IsIdentChar(text[at + length]);
            if (before && after)
                return at;
        }
        return std::string::npos;
    }

    // "PixelShader = compile profile Function(arguments);" among a pass's states (the state's
    // name in any case).
    static bool ReadPixelShader(const std::string &states, std::string *function,
                                std::string *arguments)
    {
        for (const std::string &statement : Statements(states)) {
            Scanner in{statement};
            // "PixelShader" may be written in any case, but "compile" must be lower case.
            if (Lower(in.Word()) != "pixelshader" || !in.Take('=') || in.Word() != "compile")
                continue;
            const std::string profile = in.Word();
            const std::string name = in.Word();
            std::string args;
            // The profile word must be present but is not handed on. The arguments are the text up
            // to the first ')'.
            if (profile.empty() || name.empty() || !in.Take('(') || !in.Until(')', &args))
                continue;
            ++in.at;
            in.SkipSpace();
            // Only white space may follow the ')'.
            if (!in.AtEnd())
                continue;
            *function = name;
            *arguments = args;
            return true;
        }
        return false;
    }

    static std::string Excerpt(const std::string &text)
    {
        // Example: a 100-character item becomes its first 77 characters plus "...", 80 in all.
        return text.size() <= 80 ? text : text.substr(0, 77) + "...";
    }

    // Each function is compiled once per effect and shared by every pass that names it. A failure
    // is remembered, so its log is added to *messages only once.
    static void Compile(GfxEffect &effect, std::string *messages)
    {
        std::map<std::string, std::shared_ptr<GfxPixelShader>> compiled;
        std::map<std::string, bool> failed;
        for (GfxEffect::Technique &technique : effect.m_techniques) {
            for (GfxEffect::Pass &pass : technique.passes) {
                if (pass.function.empty()) {
                    technique.valid = false;
                    continue;
                }
                auto at = compiled.find(pass.function);
                if (at == compiled.end() && !failed.count(pass.function)) {
                    std::string log;
                    auto shader = GfxPixelShader::Compile(effect.m_hlsl, pass.function.c_str(),
                                                          "ps_2_0", &log);
                    if (shader) {
                        at = compiled.emplace(pass.function, shader).first;
                    } else {
                        failed[pass.function] = true;
                        *messages += pass.function + ": " + log + "\n";
                    }
                }
                // Any pass without a shader makes its whole technique invalid.
                if (at != compiled.end())
                    pass.shader = at->second;
                else
                    technique.valid = false;
            }
        }
    }
};

std::unique_ptr<GfxEffect> GfxEffect::Create(const std::string &source, std::string *messages)
{
    std::string local;
    // Without a caller's buffer, messages go to a local string, so the parser can always write
    // them.
    if (!messages)
        messages = &local;
    messages->clear();
    std::unique_ptr<GfxEffect> effect(new GfxEffect);
    // On failure the half-built effect is destroyed, and only *messages says why.
    if (!GfxEffectParser::Parse(*effect, source, messages))
        return nullptr;
    return effect;
}

std::unique_ptr<GfxEffect> GfxEffect::CreateFromFile(const std::wstring &path,
                                                     std::string *messages)
{
    // Read in binary, so the bytes reach the parser unchanged.
    std::ifstream in(ResolveNativePath(path), std::ios::binary);
    if (!in) {
        if (messages)
            *messages = "cannot open " + ToNativePath(path);
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Create(text.str(), messages);
}

int GfxEffect::GetTechniqueByName(const std::string &name) const
{
    // Handles are 1-based and 0 means not found; with duplicate names the first technique wins.
    for (size_t i = 0; i < m_techniques.size(); ++i)
        if (m_techniques[i].name == name)
            return int(i) + 1;
    return 0;
}

bool GfxEffect::ValidateTechnique(int technique) const
{
    // Takes a 1-based handle; out of range gives false.
    if (technique < 1 || size_t(technique) > m_techniques.size())
        return false;
    return m_techniques[size_t(technique - 1)].valid;
}

int GfxEffect::GetParameterByName(const std::string &name) const
{
    // Textures and numeric parameters share the one list, so both kinds get handles here.
    for (size_t i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].name == name)
            return int(i) + 1;
    return 0;
}

// Handles: parameter p is p; element e of p is p + (e + 1) x 0x10000.
GfxEffect::Parameter *GfxEffect::ParameterOf(int handle, int *element) const
{
    // The low 16 bits select the parameter, 1-based.
    const int p = handle & 0xffff;
    if (p < 1 || size_t(p) > m_parameters.size())
        return nullptr;
    *element = (handle >> 16) - 1;
    // Casts away const so the const getters and the setters share one lookup.
    auto *parameter = const_cast<Parameter *>(&m_parameters[size_t(p - 1)]);
    // An element of -1 means the whole parameter. Example: 0x30002 is parameter 2, element 2,
    // which exists only when the array has at least 3 elements; a non-array has elements 1, so
    // only 0x10002 is valid.
    if (*element >= parameter->elements)
        return nullptr;
    return parameter;
}

std::string GfxEffect::GetAnnotationString(int parameter, const std::string &annotation) const
{
    int element = 0;
    const Parameter *p = ParameterOf(parameter, &element);
    if (!p)
        return {};
    auto at = p->annotations.find(annotation);
    // An unknown parameter or annotation gives an empty string.
    return at == p->annotations.end() ? std::string() : at->second;
}

int GfxEffect::GetParameterElement(int parameter, int index) const
{
    int element = 0;
    const Parameter *p = ParameterOf(parameter, &element);
    // Only a whole-parameter handle of an array yields element handles. Example: parameter 3,
    // index 1 gives 3 | 2 << 16 = 0x20003.
    if (!p || element >= 0 || !p->isArray || index < 0 || index >= p->elements)
        return 0;
    return (parameter & 0xffff) | ((index + 1) << 16);
}

int GfxEffect::GetParameterBytes(int parameter) const
{
    int element = 0;
    const Parameter *p = ParameterOf(parameter, &element);
    // Gives the whole parameter's size even for an element handle, and 0 for textures.
    return p ? p->elements * p->components * 4 : 0;
}

int GfxEffect::GetParameterElementCount(int parameter) const
{
    int element = 0;
    const Parameter *p = ParameterOf(parameter, &element);
    return p ? p->elements : 0;
}

int GfxEffect::GetParameterComponents(int parameter) const
{
    int element = 0;
    const Parameter *p = ParameterOf(parameter, &element);
    return p ? p->components : 0;
}

std::vector<float> GfxEffect::GetFloats(int parameter) const
{
    int element = 0;
    const Parameter *p = ParameterOf(parameter, &element);
    if (!p)
        return {};
    // A whole handle returns every value; an element handle returns only that element's
    // `components` values.
    if (element < 0)
        return p->values;
    return std::vector<float>(p->values.begin() + element * p->components,
                              p->values.begin() + (element + 1) * p->components);
}

bool GfxEffect::SetFloat(int handle, float value)
{
    return SetFloats(handle, &value, 1);
}

bool GfxEffect::SetFloats(int handle, const float *values, int count)
{
    int element = 0;
    Parameter *p = ParameterOf(handle, &element);
    if (!p || !values || p->components == 0)
        return false;
    // A whole handle writes from the first value; an element handle writes within that element
    // only.
    const size_t first = element < 0 ? 0 : size_t(element * p->components);
    const size_t room = element < 0 ? p->values.size() : size_t(p->components);
    // Writes at most `room` values. Extra values are ignored, a negative count writes nothing, and
    // the call still returns true.
    for (size_t i = 0; i < size_t(std::max(count, 0)) && i < room; ++i)
        p->values[first + i] = values[i];
    return true;
}

bool GfxEffect::SetVectorArray(int handle, const float *vectors, int count)
{
    int element = 0;
    Parameter *p = ParameterOf(handle, &element);
    if (!p || !vectors || p->components == 0)
        return false;
    const int first = element < 0 ? 0 : element;
    // Input vectors have a stride of 4 floats whatever the type. For float2 arr[3] and count 2,
    // vectors[0..1] go to element 0 and vectors[4..5] to element 1. An element handle starts at
    // that element and may run on into the following ones.
    for (int v = 0; v < count && first + v < p->elements; ++v)
        for (int c = 0; c < p->components && c < 4; ++c)
            p->values[size_t((first + v) * p->components + c)] = vectors[4 * v + c];
    return true;
}

bool GfxEffect::SetTexture(int parameter, std::shared_ptr<GfxTexture> texture)
{
    int element = 0;
    Parameter *p = ParameterOf(parameter, &element);
    // Only texture parameters take a texture; the texture is held until it is replaced.
    if (!p || p->type != "texture")
        return false;
    p->texture = std::move(texture);
    return true;
}

bool GfxEffect::SetTechnique(int technique)
{
    // Validity is not checked here; ValidateTechnique tells it.
    if (technique < 1 || size_t(technique) > m_techniques.size())
        return false;
    m_current = technique;
    return true;
}

int GfxEffect::Begin()
{
    // Returns the number of passes, or 0 when no technique has been set.
    if (m_current < 1)
        return 0;
    return int(m_techniques[size_t(m_current - 1)].passes.size());
}

bool GfxEffect::BeginPass(GfxDevice &device, int pass)
{
    if (m_current < 1)
        return false;
    const Technique &technique = m_techniques[size_t(m_current - 1)];
    // A pass whose shader did not compile cannot begin.
    if (pass < 0 || size_t(pass) >= technique.passes.size() || !technique.passes[size_t(pass)].shader)
        return false;
    const Pass &current = technique.passes[size_t(pass)];
    device.SetPixelShader(current.shader);
    auto blend = current.states.find("alphablendenable");
    if (blend != current.states.end()) {
        // Saved only at the first change, so End restores the state that held before the first
        // pass, even after several passes.
        if (!m_blendChanged)
            m_savedBlend = device.GetRenderState(GfxRenderState::AlphaBlendEnable);
        m_blendChanged = true;
        const std::string v = Lower(blend->second);
        // "true" or "1", in any case, enables blending; any other value disables it.
        device.SetRenderState(GfxRenderState::AlphaBlendEnable, v == "true" || v == "1");
    }
    for (const Sampler &s : m_samplers) {
        std::shared_ptr<GfxTexture> texture;
        // The texture is looked up by name each pass. With no matching parameter the stage is
        // bound to nullptr.
        for (const Parameter &p : m_parameters)
            if (p.type == "texture" && p.name == s.textureParameter)
                texture = p.texture;
        device.SetTexture(s.stage, texture);
        // Only states the file names are applied; all others keep whatever the device already had.
        auto state = [&](const char *name, GfxSamplerStateType type, uint32_t (*convert)(const std::string &)) {
            auto at = s.states.find(name);
            if (at != s.states.end())
                device.SetSamplerState(s.stage, type, convert(at->second));
        };
        state("addressu", GfxSamplerStateType::AddressU, AddressOf);
        state("addressv", GfxSamplerStateType::AddressV, AddressOf);
        state("minfilter", GfxSamplerStateType::MinFilter, FilterOf);
        state("magfilter", GfxSamplerStateType::MagFilter, FilterOf);
        state("mipfilter", GfxSamplerStateType::MipFilter, FilterOf);
    }
    // Every numeric parameter is uploaded on every pass, whether the shader reads it or not.
    for (const Parameter &p : m_parameters) {
        if (p.firstRegister < 0 || p.components == 0)
            continue;
        const int registers = p.elements * p.registersPerElement;
        std::vector<float> data(size_t(registers) * 4, 0.0f);
        // Packing example: a float3 fills x, y and z of one register and w stays 0. For float4x4,
        // component c goes to register c / 4, lane c % 4. In a float2 array, each element takes
        // its own register, lanes x and y.
        const int perRegister = p.registersPerElement == 1 ? p.components : 4;
        for (int e = 0; e < p.elements; ++e)
            for (int c = 0; c < p.components; ++c) {
                const int reg = e * p.registersPerElement + c / perRegister;
                data[size_t(reg * 4 + c % perRegister)] = p.values[size_t(e * p.components + c)];
            }
        device.SetPixelShaderConstantF(p.firstRegister, data.data(), registers);
    }
    return true;
}

// Nothing is undone between passes; End restores state once.
void GfxEffect::EndPass() {}

// Clears the shader, restores blending if a pass changed it, and unbinds each sampler's texture.
// Sampler states keep the values the passes set.
void GfxEffect::End(GfxDevice &device)
{
    device.SetPixelShader(nullptr);
    if (m_blendChanged)
        device.SetRenderState(GfxRenderState::AlphaBlendEnable, m_savedBlend);
    m_blendChanged = false;
    for (const Sampler &s : m_samplers)
        device.SetTexture(s.stage, nullptr);
}

} // namespace zenolo
