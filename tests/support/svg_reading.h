/*
 * A recursive-descent reader that turns text into a tree of XmlElement values. Read skips an
 * optional declaration, reads the single root through Element, and accepts nothing but whitespace
 * after it. Element reads a start tag's name and attributes, then alternates between runs of text,
 * each passed through Unescaped, and child elements read by calling itself, until the matching end
 * tag. Every helper moves the shared offset pos_ forward. The first failure is kept in error_
 * together with the offset it happened at, and each caller hands nullopt up the chain.
 */
#pragma once

// Reads back the SVG txisp report writes, strictly: a well-formed XML
// document of elements, attributes, text and the five predefined entities,
// no more. A chart a browser would refuse fails here too.

#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace txisp::testing {

struct XmlElement {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    // The text directly inside, entities replaced.
    std::string Text;
    std::vector<XmlElement> Children;

    // Looks only at direct children, in document order. The pointers point into Children, so they
    // stay valid only while that vector is not changed or moved.
    std::vector<const XmlElement*> Named(std::string_view name) const {
        std::vector<const XmlElement*> found;
        for (const XmlElement& child : Children)
            if (child.Name == name) found.push_back(&child);
        return found;
    }
};

class XmlReader {
public:
    // Only a view is kept, so the text must outlive the reader and every call to Read.
    explicit XmlReader(std::string_view text) : text_(text) {}

    // The root element, or nullopt with Error() saying where it went wrong.
    std::optional<XmlElement> Read() {
        SkipSpace();
        // Nothing between "<?xml" and the first "?>" is checked. It is only skipped.
        if (Take("<?xml")) {
            const std::size_t end = text_.find("?>", pos_);
            if (end == std::string_view::npos) return Fail("unterminated declaration");
            pos_ = end + 2;
        }
        SkipSpace();
        std::optional<XmlElement> root = Element();
        if (!root) return std::nullopt;
        SkipSpace();
        if (pos_ != text_.size()) return Fail("text after the root element");
        return root;
    }
    const std::string& Error() const { return error_; }

private:
    std::nullopt_t Fail(const std::string& what) {
        // Keeps only the first message. Returning nullopt_t lets the same call serve as the result
        // of functions returning optional<XmlElement> or optional<std::string>.
        if (error_.empty()) error_ = what + " at offset " + std::to_string(pos_);
        return std::nullopt;
    }
    bool Take(std::string_view word) {
        // substr stops at the end of the text, so near the end a shorter slice simply compares
        // unequal.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    void SkipSpace() {
        while (pos_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
    }
    // May return an empty string, which each caller treats as an error. Letters, digits and "-_:."
    // are accepted in any position, the first included.
    std::string NameToken() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                std::string_view("-_:.").find(text_[pos_]) != std::string_view::npos))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }
    // Only the five named entities are known. A numeric reference such as "&#38;" yields the
    // entity "#38" and fails as unknown. For example, "a&amp;b" becomes "a&b".
    std::optional<std::string> Unescaped(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '<') return Fail("'<' inside text");
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            // The entity runs to the next ';' anywhere after it, so "&amp x;" yields "amp x" and
            // fails.
            const std::size_t end = raw.find(';', i);
            if (end == std::string_view::npos) return Fail("unterminated entity");
            const std::string_view entity = raw.substr(i + 1, end - i - 1);
            static const std::map<std::string_view, char> kEntities = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            const auto found = kEntities.find(entity);
            if (found == kEntities.end()) return Fail("unknown entity");
            out += found->second;
            // Together with the loop's ++i, this moves past the ';'.
            i = end;
        }
        return out;
    }
    std::optional<XmlElement> Element() {
        if (!Take("<")) return Fail("an element expected");
        XmlElement element;
        element.Name = NameToken();
        if (element.Name.empty()) return Fail("an element without a name");
        for (;;) {
            SkipSpace();
            // A self-closing element has no text and no children.
            if (Take("/>")) return element;
            if (Take(">")) break;
            const std::string name = NameToken();
            // Only double quotes with no space around '=' are accepted. Both a='1' and a = "1"
            // fail here.
            if (name.empty() || !Take("=\"")) return Fail("a malformed attribute");
            // The value ends at the first '"', so a quote inside a value must be written &quot;.
            const std::size_t end = text_.find('"', pos_);
            if (end == std::string_view::npos) return Fail("an unterminated attribute");
            std::optional<std::string> value = Unescaped(text_.substr(pos_, end - pos_));
            if (!value) return std::nullopt;
            if (!element.Attributes.emplace(name, *value).second)
                return Fail("attribute " + name + " twice");
            pos_ = end + 1;
        }
        for (;;) {
            // Comments, CDATA and doctype also begin with '<'. They reach Element, get an empty
            // name and fail there.
            const std::size_t next = text_.find('<', pos_);
            if (next == std::string_view::npos) return Fail("unterminated element " + element.Name);
            std::optional<std::string> text = Unescaped(text_.substr(pos_, next - pos_));
            if (!text) return std::nullopt;
            // All text runs are joined, including whitespace between children. <a>x<b/>y</a> gives
            // Text "xy".
            element.Text += *text;
            pos_ = next;
            if (Take("</")) {
                // The end tag must be the name followed directly by '>', so "</a >" fails.
                if (NameToken() != element.Name || !Take(">"))
                    return Fail("the end tag does not match " + element.Name);
                return element;
            }
            std::optional<XmlElement> child = Element();
            if (!child) return std::nullopt;
            element.Children.push_back(std::move(*child));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace txisp::testing
