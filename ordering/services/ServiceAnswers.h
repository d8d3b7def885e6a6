#pragma once
// What the clients of the online services share: values escaped for the XML requests they send,
// and answers read and kept through the one writer of answers (framework/net/AnswerFiles.h),
// which writes an answer to a file only when it reads and holds no secret of the program's. A
// server's failure text reaches a person only through ServerText (framework/app/ServerText.h);
// secrets are wiped with WipeText.

#include "framework/app/SecretRegistry.h"
#include "framework/app/ServerText.h"
#include "framework/net/AnswerFiles.h"

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

// "&", "<", ">" and the double quote as entity references, for an attribute value.
std::wstring EscapeXmlAttribute(std::wstring_view value);

// "%s\\<name>" in the work folder "//qor_localclient/Temp", expanded.
std::wstring WorkFolderFile(std::wstring_view name);

} // namespace zenolo
