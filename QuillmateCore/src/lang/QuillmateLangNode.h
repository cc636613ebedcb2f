#pragma once
// The base of the template language's node tree and the platforms a tree can
// be carried out on.
//
// A template text compiles once into an immutable tree of nodes; every node
// owns its children. The concrete node classes live in one file pair per
// family (QuillmateLangNode<Family>.h); QuillmateLangNodes.h includes them all.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lang/QuillmateLangEvaluationContext.h"

namespace quillmate {

// The targets that may carry out a tree. Only the numbers are fixed (stored
// and exchanged values); any value outside 1 to 4 supports nothing.
enum class QuillmatePlatform : std::uint8_t {
    without_scripts = 1,  // keys, delays and forms, but no inline scripts or assets
    full = 2,             // every kind of marker
    this_library = 3,     // every kind of marker
    text_only = 4,        // no keys, delays, forms, inline scripts or assets
};

// The platform of this library.
QuillmatePlatform get_current_platform() noexcept;

class QuillmateLangNode {
  public:
    virtual ~QuillmateLangNode() = default;

    QuillmateLangNode(const QuillmateLangNode&) = delete;
    QuillmateLangNode& operator=(const QuillmateLangNode&) = delete;

    // Whether the node can produce its final text now, in this context. The
    // base answer: true.
    virtual bool is_evaluatable(QuillmateLangEvaluationContext& context) const;

    // The node written back as marker text (a literal gives its text).
    virtual std::string unevaluated() const = 0;

    // The node's final text. A node without an evaluation of its own writes
    // its marker text back as plain output (advancing `output_offset`).
    virtual QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const;

    // The pass that runs while the tree is not evaluatable: registers what
    // the node needs and writes markers back for the caller. The base writes
    // the marker text back as plain output, like `evaluate` of the base.
    virtual QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const;

    // The node's object in the tree's JSON form, allocated from `storage`.
    virtual boost::json::value to_json(boost::json::storage_ptr storage) const = 0;

    // Whether this node and every node below it can be carried out on the
    // platform. The base answer: true exactly for the values 1 to 4.
    virtual bool is_supported_for(QuillmatePlatform platform) const;

    // Nodes come and go by the dozen with every compiled template: their
    // blocks are kept for reuse on the thread that freed them, except in the
    // address sanitizer build (QuillmateLangNodeBlocks.cpp).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

  protected:
    QuillmateLangNode() = default;
};

using QuillmateLangNodePtr = std::unique_ptr<QuillmateLangNode>;

namespace internal {

constexpr bool is_known_platform(QuillmatePlatform platform) noexcept {
    const auto value = static_cast<std::uint8_t>(platform);
    return value >= 1 && value <= 4;
}

// Keys, delays and form elements need a program that types and shows forms.
bool supports_interaction(QuillmatePlatform platform) noexcept;

// A node object with "kind" first; the members follow in insertion order.
boost::json::object node_object(std::string_view kind, std::size_t member_count,
                                const boost::json::storage_ptr& storage);

}  // namespace internal

}  // namespace quillmate
