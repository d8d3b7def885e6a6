#pragma once
// Documents built to make a parser work far beyond their size: an entity of some size
// referenced many times (in text, in an attribute), an attribute default given to many elements,
// a parameter entity expanded many times inside the DTD, entities nested, an external entity;
// and, beside them, documents without a DTD of the same sizes (many small elements, plain text),
// and any document given a harmless DTD of its own.
// Every document is at most a given size, as a service's answer is.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zenolo::test {

struct ExpandingDocument
{
    std::string name;
    std::string bytes;
    bool hasDtd = true;
};

namespace expanding {

// piece times times, made by doubling.
inline std::string Repeat(const std::string &piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    std::string block = piece;
    for (std::size_t n = times; n; n >>= 1) {
        if (n & 1)
            text += block;
        if (n > 1)
            block += block;
    }
    return text;
}

inline std::string Filler(std::size_t size)
{
    const std::string pattern = "Zenolo expands ";
    std::string text = Repeat(pattern, size / pattern.size() + 1);
    text.resize(size);
    return text;
}

} // namespace expanding

// One document of each kind for an entity of entitySize characters referenced references times
// (for the default attribute: that many elements; for the nested entities: the innermost one).
// Empty when it would be larger than limit.
inline std::vector<ExpandingDocument> ExpandingDocuments(std::size_t entitySize,
                                                         std::size_t references,
                                                         std::size_t limit)
{
    using namespace expanding;
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string big = Filler(entitySize);
    const std::string tag = std::to_string(entitySize) + " x " + std::to_string(references);
    std::vector<ExpandingDocument> documents = {
        {"text " + tag,
         head + "<!DOCTYPE a [<!ENTITY big \"" + big + "\">]>\n<a>" + Repeat("&big;", references) +
             "</a>"},
        {"attribute " + tag,
         head + "<!DOCTYPE a [<!ENTITY big \"" + big + "\">]>\n<a v=\"" +
             Repeat("&big;", references) + "\"/>"},
        {"attribute default " + tag,
         head + "<!DOCTYPE a [<!ATTLIST b v CDATA \"" + big + "\">]>\n<a>" +
             Repeat("<b/>", references) + "</a>"},
        {"parameter entity " + tag,
         head + "<!DOCTYPE a [<!ENTITY % big \"<!--" + big + "-->\">\n" +
             Repeat("%big;", references) + "]>\n<a/>"},
        {"nested " + tag,
         head + "<!DOCTYPE a [<!ENTITY e0 \"" + big + "\">" +
             "<!ENTITY e1 \"" + Repeat("&e0;", 10) + "\"><!ENTITY e2 \"" + Repeat("&e1;", 10) +
             "\"><!ENTITY e3 \"" + Repeat("&e2;", 10) + "\">]>\n<a>" +
             Repeat("&e3;", references) + "</a>"},
        {"external " + tag,
         head + "<!DOCTYPE a [<!ENTITY big SYSTEM \"file:///dev/zero\">]>\n<a>" +
             Repeat("&big;", references) + "</a>"},
    };
    std::vector<ExpandingDocument> fitting;
    for (ExpandingDocument &document : documents)
        if (document.bytes.size() <= limit)
            fitting.push_back(std::move(document));
    return fitting;
}

// The sizes of the table for documents of at most limit bytes, as (entity size, references):
// entities of 1 KB, 64 KB, 1 MB and as large as fits, each referenced 10, 100 and 900 times and
// as many times as fit. Documents are made one size at a time (ExpandingDocuments), so that a
// test holds only the few it reads.
inline std::vector<std::pair<std::size_t, std::size_t>> ExpandingSizes(std::size_t limit)
{
    std::vector<std::pair<std::size_t, std::size_t>> sizes;
    const std::size_t overhead = 256;
    for (std::size_t entity : {std::size_t(1) << 10, std::size_t(64) << 10, std::size_t(1) << 20,
                               limit - (std::size_t(64) << 10)}) {
        if (entity + overhead > limit)
            continue;
        const std::size_t fit = (limit - entity - overhead) / 5;
        for (std::size_t references : {std::size_t(10), std::size_t(100), std::size_t(900), fit})
            sizes.emplace_back(entity, references);
    }
    return sizes;
}

// The same document with a DTD of its own before its root element, which declares one entity
// and no more: a reader that takes such a DTD reads it exactly as the document itself, so it
// shows whether a reader refuses what a service's answer may never carry.
inline std::string WithDtdOfItsOwn(const std::string &document)
{
    std::size_t root = 0;
    while ((root = document.find('<', root)) != std::string::npos &&
           (root + 1 >= document.size() || document[root + 1] == '?' ||
            document[root + 1] == '!'))
        ++root;
    if (root == std::string::npos)
        return document;
    const std::size_t nameEnd = document.find_first_of(" \t\r\n/>", root + 1);
    const std::string name = document.substr(root + 1, nameEnd - root - 1);
    return document.substr(0, root) + "<!DOCTYPE " + name +
           " [<!ENTITY unused \"never referenced\">]>\n" + document.substr(root);
}

// Documents of limit bytes without a DTD: elements as small as they come, and plain text.
inline std::vector<ExpandingDocument> PlainDocuments(std::size_t limit)
{
    using namespace expanding;
    const std::string head = "<?xml version=\"1.0\"?>\n<a>";
    const std::string tail = "</a>";
    const std::size_t room = limit - head.size() - tail.size();
    return {
        {"small elements " + std::to_string(limit), head + Repeat("<b/>", room / 4) + tail,
         false},
        {"plain text " + std::to_string(limit), head + Filler(room) + tail, false},
    };
}

} // namespace zenolo::test
