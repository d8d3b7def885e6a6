#pragma once
// The four XML switches. Each is a process-wide default, on at start; every operation that reads
// one takes it as a per-call option whose default is the switch, so a caller that needs another
// setting for one read or write passes it instead of flipping the shared flag under other threads.

#include <atomic>

namespace zenolo {

// Schema and namespace validation when a document is opened.
extern std::atomic<bool> XmlValidationFlag;
// An element with a `subdoc` attribute pulls in the document it names.
extern std::atomic<bool> XmlFollowSourceFlag;
// Path-typed attribute values are expanded when read.
extern std::atomic<bool> XmlExpandPathFlag;
// Path-typed attribute values are contracted to their root form when written to a file.
extern std::atomic<bool> XmlContractPathFlag;

struct XmlReadOptions
{
    bool validate = XmlValidationFlag.load();
    bool followSource = XmlFollowSourceFlag.load();
    bool expandPath = XmlExpandPathFlag.load();
    // A document from outside the installation (a service answer, a downloaded style, a saved
    // project): a fatal parse error or an over-long value is reported at severity 3 and fails
    // only this document. Configuration documents keep the fatal path. Documents read without
    // validation are the ones the system reads from outside, hence the default.
    bool outside = !XmlValidationFlag.load();

    // A service's answer: besides what holds for every document from outside, no DTD of its
    // own (a document that declares entities or attribute defaults is refused), no `subdoc`
    // followed, and only the memory an answer needs.
    bool answer = false;

    // Options for a document from outside: no validation, no external DTD, non-fatal errors.
    static XmlReadOptions Outside()
    {
        XmlReadOptions o;
        o.validate = false;
        o.outside = true;
        return o;
    }
    // Options for a service's answer read from its file.
    static XmlReadOptions Answer()
    {
        XmlReadOptions o = Outside();
        o.followSource = false;
        o.answer = true;
        return o;
    }
};

struct XmlWriteOptions
{
    bool contractPath = XmlContractPathFlag.load();
};

} // namespace zenolo
