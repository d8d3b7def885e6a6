#pragma once
// CSubgraphClass: what every concrete render node class has in common, written once: its create
// function and registry record, its type code and element name, the name and type tests, and
// Clone. A node derives from CSubgraphClass<itself> and names kTypeCode and kElementName.
//
// The type test is a mask test (all bits of the class's code set in the code), the base's code
// 0x40000000 passing only when the base is accepted; element names compare without regard to
// case, "Subgraph" passing only when the base is accepted.

#include "platform/base/Text.h"
#include "render/CSubgraph.h"

#include <memory>
#include <string_view>

namespace zenolo {

template<class Node> class CSubgraphClass : public CSubgraph
{
public:
    static std::unique_ptr<CSubgraph> CreateInstance() { return std::make_unique<Node>(); }
    static void RegisterClass()
    {
        CSubgraph::RegisterClass(Node::kTypeCode, Node::kElementName, &CreateInstance);
    }

    std::unique_ptr<CSubgraph> Clone() const override
    {
        return std::make_unique<Node>(static_cast<const Node &>(*this));
    }
    uint32_t GetTypeCode() const override { return Node::kTypeCode; }
    const wchar_t *GetElementName() const override { return Node::kElementName; }
    bool IsElementName(std::wstring_view name, bool acceptBase) const override
    {
        return EqualsNoCase(name, Node::kElementName) ||
               (acceptBase && CSubgraph::IsElementName(name, acceptBase));
    }
    bool IsType(uint32_t code, bool acceptBase) const override
    {
        return (code & Node::kTypeCode) == Node::kTypeCode ||
               (acceptBase && CSubgraph::IsType(code, acceptBase));
    }
};

} // namespace zenolo
