#pragma once
// A file written whole or not at all: the bytes go to a temporary file in the same folder, every
// write and the close are checked, the data is flushed to disk, and only then is the temporary
// renamed over the target. A failure (or an object destroyed without Commit) removes the
// temporary and leaves the old file untouched.

#include <string>
#include <string_view>

namespace zenolo {

class AtomicFile
{
public:
    AtomicFile() = default;
    explicit AtomicFile(std::wstring_view path) { Open(path); }
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file beside path. The target keeps its permissions when it exists.
    bool Open(std::wstring_view path);
    // The same, but the file gets exactly these permissions (0600: its owner's alone), from its
    // first byte to after the rename, whatever the old file's were.
    bool Open(std::wstring_view path, unsigned permissions);
    bool isOpen() const { return m_fd >= 0; }
    // False once any write failed; later writes do nothing.
    bool Write(const void *data, size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Flushes, closes and renames. False (and the target untouched) when anything failed.
    bool Commit();
    // Drops the temporary file.
    void Abort();

    bool failed() const { return m_failed; }
    // The cause of the failure, with the OS's message.
    const std::wstring &errorText() const { return m_error; }
    // The system's error number of the failure (ENOSPC for a full disk); 0 when none was given.
    int errorCode() const { return m_errorCode; }
    const std::string &temporaryPath() const { return m_tempPath; }

private:
    void Fail(std::wstring_view what);
    bool OpenWith(std::wstring_view path, int permissions);

    int m_fd = -1;
    bool m_failed = false;
    int m_errorCode = 0;
    std::string m_targetPath;
    std::string m_tempPath;
    std::wstring m_error;
};

// While one lives, the files this thread writes whole below its folder (an AtomicFile, an encoded
// picture, a copy) are renamed into place without being forced to the disk first: the folder is
// scratch that a crash makes worthless (its owner clears it on the next run), and what leaves it
// is made durable by its owner. Nested scopes add folders.
class ScratchWrites
{
public:
    explicit ScratchWrites(std::wstring_view folder);
    ~ScratchWrites();
    ScratchWrites(const ScratchWrites &) = delete;
    ScratchWrites &operator=(const ScratchWrites &) = delete;

    // True when the native path (as the writer resolved it) lies below a scratch folder of this
    // thread: a write there need not reach the disk before its rename.
    static bool Holds(std::string_view nativePath);

private:
    std::string m_folder;
    ScratchWrites *m_outer = nullptr;
};

// Writes bytes to path through an AtomicFile.
bool WriteFileAtomically(std::wstring_view path, std::string_view bytes,
                         std::wstring *errorText = nullptr);
// The same, readable and writable by the owner alone (0600).
bool WriteOwnerOnlyFileAtomically(std::wstring_view path, std::string_view bytes,
                                  std::wstring *errorText = nullptr);

} // namespace zenolo
