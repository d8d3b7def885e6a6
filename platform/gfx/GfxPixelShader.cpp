// The one source of the graphics layer that speaks to the HLSL front end and the SPIR-V to GLSL
// translator.
#include "platform/gfx/GfxPixelShader.h"

#include "platform/base/Text.h"
#include "platform/gfx/GfxContextShare_p.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zenolo {

namespace {

// glslang::InitializeProcess must run before any TShader is built. call_once makes every compile
// share a single initialisation, whichever thread gets there first.
void InitializeFrontEnd()
{
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

// The front end keeps process-wide tables that are not safe to build from two threads at once.
std::mutex &CompileLock()
{
    static std::mutex lock;
    return lock;
}

// Runs HLSL through parse, link, IO mapping and SPIR-V generation in that order. The first stage
// that fails writes its own log into messages and returns false. spirv is filled only on success.
bool HlslToSpirv(const std::string &hlsl, const char *entry, std::vector<unsigned> *spirv,
                 std::string *messages)
{
    InitializeFrontEnd();
    std::scoped_lock lock(CompileLock());
    glslang::TShader shader(EShLangFragment);
    const char *text = hlsl.c_str();
    const char *names[] = {"shader"};
    shader.setStringsWithLengthsAndNames(&text, nullptr, names, 1);
    shader.setEntryPoint(entry);
    shader.setSourceEntryPoint(entry);
    // The DX9 compatibility flag lets ps_2_0-style HLSL parse. Automatic binding and location
    // mapping give the samplers the bindings that Compile later reads back as texture stages.
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1(); // keeps the input semantics as decorations
    shader.setHlslIoMapping(true);
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    auto rules = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                             EShMsgHlslDX9Compatible | EShMsgHlslLegalization);
    if (!shader.parse(GetDefaultResources(), 100, false, rules)) {
        if (messages)
            *messages = shader.getInfoLog();
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(rules) || !program.mapIO()) {
        if (messages)
            *messages = program.getInfoLog();
        return false;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = false; // HLSL needs the legalisation passes
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), *spirv, &logger, &options);
    // GlslangToSpv returns no status, so an empty word vector is the only sign that generation
    // failed.
    if (spirv->empty()) {
        if (messages)
            *messages = logger.getAllMessages();
        return false;
    }
    return true;
}

// "TEXCOORD1" -> "zv_tex1"; COLOR and COLOR0 -> "zv_color0", COLOR1 -> "zv_color1". Empty for
// semantics we do not feed.
std::string VaryingFor(const char *semantic)
{
    // Matching ignores case and reads the trailing digits as the index. "texcoord" with no digits
    // counts as index 0, and TEXCOORD2 or POSITION give an empty name.
    if (!semantic)
        return {};
    std::string s;
    for (const char *p = semantic; *p; ++p)
        s += char(std::toupper(static_cast<unsigned char>(*p)));
    size_t digits = s.find_first_of("0123456789");
    std::string base = s.substr(0, digits);
    int index = digits == std::string::npos ? 0 : std::atoi(s.c_str() + digits);
    // COLOR1 is the specular colour, which the vertex does not carry: it reads 0.
    if (base == "COLOR" && index <= 1)
        return index == 0 ? "zv_color0" : "zv_color1";
    if (base == "TEXCOORD" && index <= 1)
        return index == 0 ? "zv_tex0" : "zv_tex1";
    return {};
}

// The HLSL front end parses by recursive descent and walks the expression tree it built
// recursively, so bracket nesting and long chains of operators cost stack in proportion; a file
// from a downloaded style could take the process down with either. A pixel shader of shader model
// 2 has room for 64 arithmetic instructions, so real ones stay far inside these bounds.
constexpr int kMaxNesting = 64;
constexpr int kMaxOperatorsPerStatement = 1024;

// Scans the text without parsing it and counts open brackets and operator characters. Comments and
// string literals are skipped, so brackets inside them do not count.
bool FitsTheFrontEnd(const std::string &hlsl, std::string *why)
{
    int depth = 0, operators = 0;
    const size_t n = hlsl.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = hlsl[i];
        const char next = i + 1 < n ? hlsl[i + 1] : '\0';
        if (c == '/' && next == '/') {
            while (i < n && hlsl[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && next == '*') {
            const size_t end = hlsl.find("*/", i + 2);
            // An unterminated block comment or string ends the scan at the end of the text instead
            // of failing.
            i = end == std::string::npos ? n : end + 1;
            continue;
        }
        if (c == '"') {
            const size_t end = hlsl.find('"', i + 1);
            i = end == std::string::npos ? n : end;
            continue;
        }
        switch (c) {
        case '(':
        case '[':
        case '{':
            if (++depth > kMaxNesting) {
                *why = "brackets nested deeper than " + std::to_string(kMaxNesting);
                return false;
            }
            // An opening or closing brace starts a new body, and a semicolon ends a statement;
            // each resets the operator count. Nesting depth carries on across statements.
            if (c == '{')
                operators = 0;
            break;
        case ')':
        case ']':
        case '}':
            // Depth is clamped at 0, so stray closing brackets cannot build up credit for deeper
            // nesting later.
            depth = depth > 0 ? depth - 1 : 0;
            if (c == '}')
                operators = 0;
            break;
        case ';':
            operators = 0;
            break;
        case '+': case '-': case '*': case '/': case '%': case '&': case '|': case '^':
        case '!': case '~': case '<': case '>': case '=': case '?': case ':': case ',':
            ++operators;
            break;
        case '.':
            if (std::isalpha(static_cast<unsigned char>(next)) || next == '_')
                ++operators; // member and swizzle chains nest as well
            break;
        default:
            break;
        }
        if (operators > kMaxOperatorsPerStatement) {
            *why = "a statement of more than " + std::to_string(kMaxOperatorsPerStatement) +
                   " operators";
            return false;
        }
    }
    return true;
}

// Error callback of the translator. Each error is appended to the string passed as userdata, with
// errors separated by newlines.
void CollectError(void *userdata, const char *error)
{
    auto *messages = static_cast<std::string *>(userdata);
    if (!messages->empty())
        *messages += "\n";
    *messages += error;
}

} // namespace

// Compiles in two steps: glslang turns the HLSL into SPIR-V, then SPIRV-Cross renames inputs,
// samplers and constants to fixed names and emits GLSL ES 3.00. Along the way it records the
// sampler stages and the layout of each constant, which FindConstant serves later. On any failure
// it returns nullptr and leaves a reason in messages.
std::shared_ptr<GfxPixelShader> GfxPixelShader::Compile(const std::string &hlsl, const char *entry,
                                                        const char *profile, std::string *messages)
{
    // A local string stands in when the caller passes no messages, so the code below can always
    // write through the pointer.
    std::string local;
    if (!messages)
        messages = &local;
    messages->clear();
    std::string wanted = profile ? profile : "ps_2_0";
    // Only the "ps_" prefix is checked. ps_2_0 and ps_3_0 both pass, and a missing profile counts
    // as ps_2_0.
    if (wanted.rfind("ps_", 0) != 0) {
        *messages = "unsupported profile " + wanted;
        return nullptr;
    }
    std::string why;
    // The size limits run before glslang sees the text, so text that could exhaust the stack never
    // reaches the recursive front end.
    if (!FitsTheFrontEnd(hlsl, &why)) {
        *messages = "the shader is refused: " + why;
        return nullptr;
    }
    std::vector<unsigned> spirv;
    if (!HlslToSpirv(hlsl, entry ? entry : "Main", &spirv, messages))
        return nullptr;

    std::shared_ptr<GfxPixelShader> result(new GfxPixelShader);
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) {
        *messages = "cannot create the translator context";
        return nullptr;
    }
    spvc_context_set_error_callback(context, CollectError, messages);
    bool ok = false;
    // The do/while(false) lets each failing step break to the single spvc_context_destroy below,
    // so the context is freed on every path.
    do {
        spvc_parsed_ir ir = nullptr;
        if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS)
            break;
        spvc_compiler compiler = nullptr;
        if (spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir,
                                         SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                         &compiler) != SPVC_SUCCESS)
            break;
        spvc_resources resources = nullptr;
        if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS)
            break;
        const spvc_reflected_resource *list = nullptr;
        size_t count = 0;

        // Inputs get the names the vertex stage writes.
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list,
                                                  &count);
        for (size_t i = 0; i < count; ++i) {
            const char *semantic = spvc_compiler_get_decoration_string(
                compiler, list[i].id, SpvDecorationHlslSemanticGOOGLE);
            std::string name = VaryingFor(semantic);
            if (name.empty()) {
                *messages = std::string("unsupported pixel shader input ") +
                            (semantic ? semantic : list[i].name);
                // This break leaves only the input loop. The emptiness check after it carries the
                // refusal out of the do block.
                break;
            }
            spvc_compiler_set_name(compiler, list[i].id, name.c_str());
        }
        // messages was cleared on entry and success does not write it. Any text here comes from a
        // refused input or a translator error callback, and it stops the translation.
        if (!messages->empty())
            break;

        // Samplers: register sN reads texture stage N.
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE,
                                                  &list, &count);
        std::vector<std::pair<spvc_variable_id, int>> samplerIds;
        // Samplers are named zv_sampler0, zv_sampler1 and so on in resource-list order. The stage
        // comes from the Binding decoration, not from that order.
        for (size_t i = 0; i < count; ++i) {
            int binding =
                int(spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationBinding));
            std::string name = "zv_sampler" + std::to_string(i);
            spvc_compiler_set_name(compiler, list[i].id, name.c_str());
            result->m_samplers.emplace_back(name, binding);
        }

        // Constants of the global block: register = offset / 16.
        spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,
                                                  &list, &count);
        // Members are located by byte offset within the block. Example: a float2 at offset 36 of
        // size 8 gives reg 2, component 1 and vec4Count (4 + 8 + 15) / 16 = 1. A float4 at offset
        // 20 of size 16 gives reg 1, component 1 and vec4Count 2, because it spills into the next
        // register.
        for (size_t i = 0; i < count; ++i) {
            std::string blockName = "zv_block" + std::to_string(i);
            spvc_compiler_set_name(compiler, list[i].id, blockName.c_str());
            spvc_type type = spvc_compiler_get_type_handle(compiler, list[i].base_type_id);
            unsigned members = spvc_type_get_num_member_types(type);
            for (unsigned m = 0; m < members; ++m) {
                Constant c;
                const char *sourceName =
                    spvc_compiler_get_member_name(compiler, list[i].base_type_id, m);
                c.hlslName = sourceName ? sourceName : "";
                unsigned offset = 0;
                size_t size = 16;
                spvc_compiler_type_struct_member_offset(compiler, type, m, &offset);
                spvc_compiler_get_declared_struct_member_size(compiler, type, m, &size);
                // Members are renamed m0, m1 and so on. c.name, such as "zv_block0.m2", is the
                // GLSL name under which the value is later looked up, while hlslName keeps the
                // name from the source.
                std::string memberName = "m" + std::to_string(m);
                spvc_compiler_set_member_name(compiler, list[i].base_type_id, m,
                                              memberName.c_str());
                spvc_type memberType =
                    spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(type, m));
                c.name = blockName + "." + memberName;
                c.offset = offset;
                c.reg = int(offset / 16);
                c.component = int(offset % 16) / 4;
                c.vec4Count = int((offset % 16 + size + 15) / 16);
                switch (spvc_type_get_basetype(memberType)) {
                case SPVC_BASETYPE_INT32:
                    c.kind = ConstantKind::Int;
                    break;
                case SPVC_BASETYPE_UINT32:
                    c.kind = ConstantKind::UInt;
                    break;
                case SPVC_BASETYPE_BOOLEAN:
                    c.kind = ConstantKind::Bool;
                    break;
                default:
                    c.kind = ConstantKind::Float;
                }
                // For a matrix, rows is the vector size and columns the column count. The stride
                // and row-major flag are read only when there is more than one column.
                c.rows = int(spvc_type_get_vector_size(memberType));
                c.columns = int(spvc_type_get_columns(memberType));
                if (c.columns > 1) {
                    unsigned stride = 16;
                    if (spvc_compiler_type_struct_member_matrix_stride(compiler, type, m,
                                                                       &stride) == SPVC_SUCCESS)
                        c.matrixStride = int(stride);
                    c.rowMajor = spvc_compiler_has_member_decoration(
                        compiler, list[i].base_type_id, m, SpvDecorationRowMajor);
                }
                // Only the first array dimension is recorded. Appending "[0]" makes the name
                // address the array's first element.
                if (spvc_type_get_num_array_dimensions(memberType) > 0) {
                    c.arraySize = int(spvc_type_get_array_dimension(memberType, 0));
                    unsigned stride = 16;
                    if (spvc_compiler_type_struct_member_array_stride(compiler, type, m,
                                                                      &stride) == SPVC_SUCCESS)
                        c.arrayStride = int(stride);
                    c.name += "[0]";
                }
                result->m_constants.push_back(c);
            }
        }

        spvc_compiler_options options = nullptr;
        if (spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS)
            break;
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 300);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_TRUE);
        // Plain-uniform output emits the block as an ordinary uniform instead of a uniform block,
        // so its members are reached by the names built above.
        spvc_compiler_options_set_bool(
            options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
        spvc_compiler_install_compiler_options(compiler, options);
        const char *glsl = nullptr;
        if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS || !glsl)
            break;
        result->m_glsl = glsl;
        ok = true;
    } while (false);
    spvc_context_destroy(context);
    // When a translator step failed without reporting anything, a generic reason fills messages.
    // The half-built result is released as the function returns nullptr.
    if (!ok) {
        if (messages->empty())
            *messages = "the shader could not be translated";
        return nullptr;
    }
    return result;
}

std::shared_ptr<GfxPixelShader> GfxPixelShader::CompileFromFile(const std::wstring &path,
                                                                const char *entry,
                                                                const char *profile,
                                                                std::string *messages)
{
    // Backslashes become forward slashes before opening, while the error message quotes the path
    // as given.
    std::wstring osPath = path;
    for (auto &c : osPath)
        if (c == L'\\')
            c = L'/';
    std::ifstream in(ToUtf8(osPath), std::ios::binary);
    if (!in) {
        if (messages)
            *messages = "cannot open " + ToUtf8(path);
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return Compile(text.str(), entry, profile, messages);
}

// A linear search by source name that returns the first match. It returns nullptr for constants
// the compiler did not keep in the block.
const GfxPixelShader::Constant *GfxPixelShader::FindConstant(const std::string &hlslName) const
{
    for (const Constant &c : m_constants)
        if (c.hlslName == hlslName)
            return &c;
    return nullptr;
}

GfxPixelShader::~GfxPixelShader()
{
    // The program object is handed to GfxContextShare's delete queue rather than deleted here.
    if (m_program)
        GfxContextShare::QueueProgramDelete(m_program);
}

} // namespace zenolo
