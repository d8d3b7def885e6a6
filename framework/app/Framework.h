#pragma once
// Start and end of the framework, called once per process by both programs' application objects.

namespace zenolo {

// In order: the configuration's element types, the XML parser, the imaging side with the default
// media server records, the expansion of the path roots and the session log.
void InitializeFramework();
// In order: the session log, the media server records, the path roots, the element types and the
// XML parser.
void TerminateFramework();

// The entity table and the XML parser library. A parser that cannot start is reported on the
// standard error stream and the program goes on.
void InitializeXerces();
// The element types and the XML parser library.
void TerminateXerces();

} // namespace zenolo
