#pragma once
// A request body held in a string, read in pieces as the internet layer reads a file.

#include "platform/inet/Internet.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zenolo::test {

class StringSource : public HttpBodySource
{
public:
    explicit StringSource(std::string text)
        : m_text(std::move(text))
    {}
    std::uint64_t Length() const override { return m_text.size(); }
    std::size_t Read(char *buffer, std::size_t size) override
    {
        const size_t n = std::min(size, m_text.size() - m_position);
        std::memcpy(buffer, m_text.data() + m_position, n);
        m_position += n;
        return n;
    }
    bool Rewind() override
    {
        m_position = 0;
        return true;
    }

private:
    std::string m_text;
    size_t m_position = 0;
};

} // namespace zenolo::test
