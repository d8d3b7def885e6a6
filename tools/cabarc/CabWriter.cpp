// The cabinet layout written here: the header (CFHEADER, 36 bytes, no reserved area), one CFFOLDER
// of 8 bytes per folder, one CFFILE per member (16 bytes and the zero-ended name), then every
// folder's data blocks (CFDATA: checksum, compressed and uncompressed sizes, the bytes). The
// members of a folder form one stream cut into blocks of 32768 bytes (the last one shorter); a
// block may hold the end of one file and the start of the next.
//
// Workers each take the next block number, read its bytes straight from the files (pread, so
// they need no shared position), compress and checksum it into a slot of a ring; the writing
// thread takes the slots in block order. A worker runs at most one ring ahead of the writer, so
// memory stays at the ring's size whatever the files' size.

#include "tools/cabarc/CabWriter.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace zenolo::cabarc {

namespace {

constexpr uint32_t kBlockSize = 32768;
// So few blocks to compress that the writing thread compresses them itself (a few ms).
constexpr size_t kFewBlocks = 8;
// The stored form of a block: "CK", one deflate block header byte, LEN and NLEN.
constexpr uint32_t kStoredOverhead = 2 + 5;
constexpr uint32_t kMaxBlockBytes = 8 + kBlockSize + kStoredOverhead; // with the CFDATA header
// A folder counts its blocks in 16 bits, and starting a new one well before that keeps any
// folder's stream readable by decoders that hold it in a 32-bit offset.
constexpr uint64_t kFolderInputLimit = uint64_t(1) << 30;
constexpr size_t kHeaderSize = 36;
constexpr size_t kFolderEntrySize = 8;
constexpr size_t kMaxNameBytes = 255;

constexpr uint16_t kTypeNone = 0;
constexpr uint16_t kTypeMsZip = 1;
constexpr uint16_t kAttributeArchive = 0x20;
constexpr uint16_t kAttributeNameIsUtf = 0x80;

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

struct Folder
{
    size_t firstMember = 0, memberCount = 0;
    uint64_t bytes = 0;      // uncompressed
    uint32_t firstBlock = 0; // in the cabinet's block numbering
    uint32_t blocks = 0;
    std::vector<uint64_t> starts; // each member's offset in the folder's stream
};

struct Block
{
    uint32_t folder;
    uint64_t offset; // in the folder's stream
    uint32_t size;
    bool store = false; // every byte of it is of a file compressed already: stored untried
};

struct Slot
{
    uint8_t bytes[kMaxBlockBytes];
    size_t size = 0;
    size_t index = SIZE_MAX; // the block held, once ready
    bool ready = false;
    std::string error;
};

bool HasNonAscii(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

void DosDateTime(time_t when, uint16_t &date, uint16_t &time)
{
    struct tm local
    {
    };
    if (!localtime_r(&when, &local) || local.tm_year < 80) {
        date = (0 << 9) | (1 << 5) | 1; // 1980-01-01, the earliest the format can hold
        time = 0;
        return;
    }
    date = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// Deflate codes bytes by how often they occur and by repeats. In the output of another
// compressor (JPEG, MP3, H.264) the byte values are nearly equally frequent and repeats are
// practically absent, so coding by frequency is all deflate can gain there, and the byte entropy
// bounds that gain: above 7.76 bits a byte it is under 3%. Deflating such a block costs several
// times more than reading and writing it, for a cabinet that ends up barely smaller: it is
// stored without trying (photos shrink by 0.5 to 2% under deflate).
bool LooksCompressed(const uint8_t *data, uint32_t size)
{
    if (size < 4096)
        return false;
    uint32_t counts[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][data[i]];
        ++counts[1][data[i + 1]];
        ++counts[2][data[i + 2]];
        ++counts[3][data[i + 3]];
    }
    for (; i < size; ++i)
        ++counts[0][data[i]];
    double bits = 0;
    const double total = size;
    for (int v = 0; v < 256; ++v) {
        const uint32_t n = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
        if (n) {
            const double p = n / total;
            bits -= p * std::log2(p);
        }
    }
    return bits > 7.76;
}

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Buffered writes to fd with every failure kept.
class Output
{
public:
    explicit Output(int fd)
        : m_fd(fd)
    {
        m_buffer.reserve(kCapacity);
    }
    bool Append(const uint8_t *data, size_t size)
    {
        if (m_buffer.size() + size > kCapacity && !Flush())
            return false;
        m_buffer.insert(m_buffer.end(), data, data + size);
        m_total += size;
        return true;
    }
    bool Flush()
    {
        size_t done = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : EIO;
                return false;
            }
            done += size_t(n);
        }
        m_buffer.clear();
        return true;
    }
    bool WriteAt(const std::vector<uint8_t> &bytes, off_t at)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                       at + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : EIO;
                return false;
            }
            done += size_t(n);
        }
        return true;
    }
    uint64_t total() const { return m_total; }
    int error() const { return m_errno; }

private:
    static constexpr size_t kCapacity = size_t(1) << 20;
    int m_fd;
    std::vector<uint8_t> m_buffer;
    uint64_t m_total = 0;
    int m_errno = 0;
};

class BlockMaker
{
public:
    // storeOnly: every block of a compressing pack is marked to be stored (Block::store), so
    // no compressor is needed.
    BlockMaker(const std::vector<CabMember> &members, const std::vector<Folder> &folders,
               const CabWriteOptions &options, bool storeOnly = false)
        : m_members(members)
        , m_folders(folders)
        , m_compress(options.compress)
        , m_compressor(options.compress && !storeOnly ? libdeflate_alloc_compressor(options.level)
                                                      : nullptr)
    {}
    ~BlockMaker()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_compressor)
            libdeflate_free_compressor(m_compressor);
    }
    BlockMaker(const BlockMaker &) = delete;
    BlockMaker &operator=(const BlockMaker &) = delete;

    // Fills slot with the whole CFDATA record of block; false with slot.error set on failure.
    bool Make(const Block &block, Slot &slot)
    {
        if (m_compress && !block.store && !m_compressor) {
            slot.error = "out of memory";
            return false;
        }
        uint8_t *data = slot.bytes + 8;
        uint32_t size = block.size;
        // Stored bytes are read straight into their place in the record.
        if (!m_compress) {
            if (!Read(block, data, slot.error))
                return false;
        } else if (block.store) {
            data[0] = 'C';
            data[1] = 'K';
            data[2] = 0x01; // the final block of the stream, stored
            Put16(data + 3, uint16_t(block.size));
            Put16(data + 5, uint16_t(~block.size));
            if (!Read(block, data + kStoredOverhead, slot.error))
                return false;
            size = kStoredOverhead + block.size;
        } else {
            if (!Read(block, m_input, slot.error))
                return false;
            data[0] = 'C';
            data[1] = 'K';
            // Kept only when smaller than the bytes themselves; else a stored block. Bytes
            // that are already compressed (photos, sound) are not even tried.
            const size_t packed =
                LooksCompressed(m_input, block.size)
                    ? 0
                    : libdeflate_deflate_compress(m_compressor, m_input, block.size, data + 2,
                                                  block.size - 1);
            if (packed > 0) {
                size = uint32_t(2 + packed);
            } else {
                data[2] = 0x01; // the final block of the stream, stored
                Put16(data + 3, uint16_t(block.size));
                Put16(data + 5, uint16_t(~block.size));
                std::memcpy(data + kStoredOverhead, m_input, block.size);
                size = kStoredOverhead + block.size;
            }
        }
        Put16(slot.bytes + 4, uint16_t(size));
        Put16(slot.bytes + 6, uint16_t(block.size));
        Put32(slot.bytes, CabChecksum(slot.bytes + 4, 4, CabChecksum(data, size, 0)));
        slot.size = 8 + size;
        return true;
    }

private:
    bool Read(const Block &block, uint8_t *into, std::string &error)
    {
        const Folder &folder = m_folders[block.folder];
        // The member holding the block's first byte: the last one starting at or before it
        // that is not empty.
        auto it = std::upper_bound(folder.starts.begin(), folder.starts.end(), block.offset);
        size_t member = size_t(it - folder.starts.begin()) - 1;
        uint64_t offset = block.offset;
        uint32_t done = 0;
        while (done < block.size) {
            if (member >= folder.memberCount) {
                error = "the files changed while they were packed";
                return false;
            }
            const CabMember &file = m_members[folder.firstMember + member];
            const uint64_t start = folder.starts[member];
            if (offset >= start + file.size) {
                ++member;
                continue;
            }
            const size_t want = size_t(std::min<uint64_t>(block.size - done,
                                                          start + file.size - offset));
            if (!Open(folder.firstMember + member, error))
                return false;
            size_t got = 0;
            while (got < want) {
                const ssize_t n = ::pread(m_fd, into + done + got, want - got,
                                          off_t(offset - start + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    error = "cannot read '" + file.path + "': " + std::strerror(errno);
                    return false;
                }
                if (n == 0) {
                    error = "'" + file.path + "' became shorter while it was packed";
                    return false;
                }
                got += size_t(n);
            }
            done += uint32_t(want);
            offset += want;
        }
        return true;
    }

    bool Open(size_t member, std::string &error)
    {
        if (m_fd >= 0 && m_openMember == member)
            return true;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::open(m_members[member].path.c_str(), O_RDONLY | O_CLOEXEC);
        m_openMember = member;
        if (m_fd < 0) {
            error = "cannot open '" + m_members[member].path + "': " + std::strerror(errno);
            return false;
        }
        return true;
    }

    const std::vector<CabMember> &m_members;
    const std::vector<Folder> &m_folders;
    bool m_compress;
    libdeflate_compressor *m_compressor;
    int m_fd = -1;
    size_t m_openMember = SIZE_MAX;
    uint8_t m_input[kBlockSize];
};

// True when every member is a kind of file that is compressed already (a JPEG, PNG or GIF
// picture, by its first bytes): deflate would find nothing to take out of its blocks.
bool CompressedAlready(const CabMember &member)
{
    if (member.size == 0)
        return true;
    const int fd = ::open(member.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t head[4] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    const bool jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const bool png = n == 4 && std::memcmp(head, "\x89PNG", 4) == 0;
    const bool gif = n == 4 && std::memcmp(head, "GIF8", 4) == 0;
    return jpeg || png || gif;
}

// Marks the blocks whose every byte belongs to a file compressed already (CompressedAlready);
// returns how many blocks are left to compress.
size_t MarkBlocksToStore(const std::vector<CabMember> &members, const std::vector<Folder> &folders,
                         std::vector<Block> &blocks)
{
    std::vector<bool> compressed(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        compressed[i] = CompressedAlready(members[i]);
    size_t left = 0;
    for (Block &block : blocks) {
        const Folder &folder = folders[block.folder];
        // The members from the one holding the block's first byte to the one holding its last.
        auto first = std::upper_bound(folder.starts.begin(), folder.starts.end(), block.offset);
        block.store = true;
        for (size_t m = size_t(first - folder.starts.begin()) - 1;
             m < folder.memberCount && folder.starts[m] < block.offset + block.size; ++m)
            block.store = block.store && compressed[folder.firstMember + m];
        left += !block.store;
    }
    return left;
}

// The blocks written: the header and the folder table go at the cabinet's start.
bool Finish(Output &out, std::vector<uint8_t> &head, const std::vector<Folder> &folders,
            const std::vector<uint64_t> &folderData, size_t memberCount, uint64_t dataStart,
            bool compress, std::string &error)
{
    auto writeFailed = [&] {
        error = std::strerror(out.error());
        errno = out.error();
        return false;
    };
    if (!out.Flush())
        return writeFailed();
    if (out.total() > 0xFFFFFFFFull) {
        error = "the cabinet would be larger than 4 GiB";
        return false;
    }
    std::memcpy(head.data(), "MSCF", 4);
    Put32(head.data() + 8, uint32_t(out.total()));
    Put32(head.data() + 16, uint32_t(kHeaderSize + kFolderEntrySize * folders.size()));
    head[24] = 3; // format version 1.3
    head[25] = 1;
    Put16(head.data() + 26, uint16_t(folders.size()));
    Put16(head.data() + 28, uint16_t(memberCount));
    uint64_t dataAt = dataStart;
    for (size_t f = 0; f < folders.size(); ++f) {
        uint8_t *p = head.data() + kHeaderSize + kFolderEntrySize * f;
        Put32(p, uint32_t(dataAt));
        Put16(p + 4, uint16_t(folders[f].blocks));
        Put16(p + 6, compress ? kTypeMsZip : kTypeNone);
        dataAt += folderData[f];
    }
    if (!out.WriteAt(head, 0))
        return writeFailed();
    return true;
}

} // namespace

uint32_t CabChecksum(const uint8_t *data, size_t size, uint32_t seed)
{
    uint32_t sum = seed;
    size_t words = size / 4;
    for (; words > 0; --words, data += 4)
        sum ^= uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
               uint32_t(data[3]) << 24;
    // The format's own rule for the last one to three bytes: the first is the highest.
    uint32_t rest = 0;
    switch (size % 4) {
    case 3:
        rest |= uint32_t(*data++) << 16;
        [[fallthrough]];
    case 2:
        rest |= uint32_t(*data++) << 8;
        [[fallthrough]];
    case 1:
        rest |= uint32_t(*data);
        break;
    default:
        break;
    }
    return sum ^ rest;
}

bool WriteCabinet(int fd, const std::vector<CabMember> &members, const CabWriteOptions &options,
                  std::string &error)
{
    if (members.empty() || members.size() > 0xFFFF) {
        error = members.empty() ? "no files to add" : "a cabinet holds at most 65535 files";
        return false;
    }
    // Folders and the block list.
    std::vector<Folder> folders;
    std::vector<Block> blocks;
    for (size_t i = 0; i < members.size(); ++i) {
        const CabMember &member = members[i];
        if (member.size > uint64_t(0xFFFF) * kBlockSize) {
            error = "'" + member.path + "' is too large for a cabinet";
            return false;
        }
        if (member.stored.empty() || member.stored.size() > kMaxNameBytes) {
            error = "the name '" + member.stored + "' cannot be stored in a cabinet";
            return false;
        }
        if (folders.empty() || (folders.back().bytes > 0 &&
                                folders.back().bytes + member.size > kFolderInputLimit)) {
            folders.emplace_back();
            folders.back().firstMember = i;
        }
        Folder &folder = folders.back();
        folder.starts.push_back(folder.bytes);
        folder.bytes += member.size;
        ++folder.memberCount;
    }
    if (folders.size() > 0xFFFF) {
        error = "too much data for one cabinet";
        return false;
    }
    for (uint32_t f = 0; f < folders.size(); ++f) {
        Folder &folder = folders[f];
        folder.firstBlock = uint32_t(blocks.size());
        for (uint64_t at = 0; at < folder.bytes; at += kBlockSize)
            blocks.push_back({f, at, uint32_t(std::min<uint64_t>(kBlockSize, folder.bytes - at))});
        folder.blocks = uint32_t(blocks.size()) - folder.firstBlock;
    }

    // The header and the folder table are written last, when the folders' places are known;
    // the file table comes first as it is.
    size_t filesBytes = 0;
    for (const CabMember &member : members)
        filesBytes += 16 + member.stored.size() + 1;
    const size_t coffFiles = kHeaderSize + kFolderEntrySize * folders.size();
    std::vector<uint8_t> head(coffFiles, 0);
    std::vector<uint8_t> files(filesBytes, 0);
    {
        uint8_t *p = files.data();
        for (uint32_t f = 0; f < folders.size(); ++f) {
            const Folder &folder = folders[f];
            for (size_t m = 0; m < folder.memberCount; ++m) {
                const CabMember &member = members[folder.firstMember + m];
                uint16_t date = 0, time = 0;
                DosDateTime(member.modified, date, time);
                Put32(p, uint32_t(member.size));
                Put32(p + 4, uint32_t(folder.starts[m]));
                Put16(p + 8, uint16_t(f));
                Put16(p + 10, date);
                Put16(p + 12, time);
                Put16(p + 14, uint16_t(kAttributeArchive |
                                       (HasNonAscii(member.stored) ? kAttributeNameIsUtf : 0)));
                std::memcpy(p + 16, member.stored.data(), member.stored.size());
                p += 16 + member.stored.size() + 1;
            }
        }
    }
    Output out(fd);
    auto writeFailed = [&] {
        error = std::strerror(out.error());
        errno = out.error();
        return false;
    };
    if (!out.Append(head.data(), head.size()) || !out.Append(files.data(), files.size()))
        return writeFailed();
    std::vector<uint64_t> folderData(folders.size(), 0);

    if (options.onMember)
        for (const CabMember &member : members)
            options.onMember(member);
    // Stored blocks cost a read and a checksum each, far less than handing them between
    // threads: this thread makes and writes them itself, with no worker, lock or wake-up. So it
    // does for a pack of photos (each block would be stored after the trial anyway), for one
    // with only a few blocks to compress beside its photos (a project's request, say), and for
    // a compressing pack given one thread.
    const size_t toCompress = options.compress ? MarkBlocksToStore(members, folders, blocks) : 0;
    const bool storeOnly = options.compress && toCompress == 0;
    if (!options.compress || toCompress <= kFewBlocks || options.threads == 1) {
        BlockMaker maker(members, folders, options, storeOnly);
        auto slot = std::make_unique<Slot>();
        for (const Block &block : blocks) {
            slot->error.clear();
            if (!maker.Make(block, *slot)) {
                error = slot->error;
                return false;
            }
            if (!out.Append(slot->bytes, slot->size))
                return writeFailed();
            folderData[block.folder] += slot->size;
        }
        return Finish(out, head, folders, folderData, members.size(), coffFiles + filesBytes,
                      options.compress, error);
    }
    // Compressed blocks: workers make them, this thread writes them in order.
    const int threads = std::max(
        1, std::min<int>(options.threads > 0 ? options.threads : UsableCores(), int(blocks.size())));
    const size_t ringSize = size_t(std::max(8, 4 * threads));
    std::vector<std::unique_ptr<Slot>> ring(ringSize);
    for (auto &slot : ring)
        slot = std::make_unique<Slot>();
    std::mutex lock;
    std::condition_variable madeOne, wroteOne;
    std::atomic<size_t> next{0};
    size_t written = 0;
    bool stop = false;
    auto work = [&] {
        BlockMaker maker(members, folders, options);
        for (;;) {
            const size_t index = next.fetch_add(1);
            if (index >= blocks.size())
                return;
            {
                std::unique_lock guard(lock);
                wroteOne.wait(guard, [&] { return stop || index < written + ringSize; });
                if (stop)
                    return;
            }
            Slot &slot = *ring[index % ringSize];
            slot.error.clear();
            maker.Make(blocks[index], slot);
            {
                std::scoped_lock guard(lock);
                slot.index = index;
                slot.ready = true;
            }
            madeOne.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < threads && !blocks.empty(); ++i)
        workers.emplace_back(work);
    bool ok = true;
    for (size_t index = 0; index < blocks.size(); ++index) {
        Slot &slot = *ring[index % ringSize];
        {
            std::unique_lock guard(lock);
            madeOne.wait(guard, [&] { return slot.ready && slot.index == index; });
        }
        if (!slot.error.empty()) {
            error = slot.error;
            ok = false;
        } else if (!out.Append(slot.bytes, slot.size)) {
            writeFailed();
            ok = false;
        }
        folderData[blocks[index].folder] += slot.size;
        {
            std::scoped_lock guard(lock);
            slot.ready = false;
            written = index + 1;
            stop = !ok;
        }
        wroteOne.notify_all();
        if (!ok)
            break;
    }
    for (std::thread &worker : workers)
        worker.join();
    if (!ok)
        return false;
    return Finish(out, head, folders, folderData, members.size(), coffFiles + filesBytes,
                  options.compress, error);
}

} // namespace zenolo::cabarc
