/*
 * Reads an XML archive front to back with a pull parser, matching elements by name in document
 * order. Decoding or entering an element first moves to the next start tag and loads its
 * attributes, undoing any escaping the element declares; leaving one runs on past its end tag. The
 * parser's position is the shared state, so calls must follow the order of the document and each
 * enter needs its exit. Parser exceptions are rethrown through QL_THROW.
 */
#include "QLUnarchiverXmlPull.h"

#include "QLCore/QLException.h"
#include "XmlTextEscape.h"

namespace Quellora {

boost::shared_ptr<QLUnarchiver> QLUnarchiver::createUnarchiver(std::istream& stream) {
    return boost::shared_ptr<QLUnarchiver>(new QLUnarchiverXmlPull(stream));
}

QLUnarchiverXmlPull::QLUnarchiverXmlPull(std::istream& stream) : QLUnarchiver(stream), textEscaped_(false) {
    try {
        parser_.reset(new XmlPullParser(stream));
    } catch (const XmlPullParserException& e) {
        QL_THROW(e.description);
    }
}

QLUnarchiverXmlPull::~QLUnarchiverXmlPull() = default;

// Stays put if the parser is already on a start tag, so a peek with hasValueForKey costs nothing.
// End tags are passed over as well, so the tag found may lie outside the current element.
bool QLUnarchiverXmlPull::_advanceToStartTag() {
    try {
        int event = parser_->getEventType();
        while (event != XmlPullParser::END_DOCUMENT && event != XmlPullParser::START_TAG) event = parser_->next();
        if (event == XmlPullParser::END_DOCUMENT) return false;
        currentAttributes_.clear();
        textEscaped_ = false;
        const int count = parser_->getAttributeCount();
        const std::string* marker = nullptr;
        for (int i = 0; i < count; ++i) {
            const std::string& name = parser_->getAttributeName(i);
            if (name == XmlTextEscape::MarkerAttribute)
                marker = &parser_->getAttributeValue(i);
            else
                currentAttributes_[name] = parser_->getAttributeValue(i);
        }
        // Handled after the loop because the marker may stand before the attributes it names.
        if (marker) {
            // A space-separated list of the escaped attributes, "#text" for
            // the element's own text.
            size_t start = 0;
            // For "a #text" the first token is "a" (0 to 1); from 2 no space follows, so the end
            // becomes 7 and the token "#text"; start is then 8 and the loop ends.
            while (start < marker->size()) {
                size_t end = marker->find(' ', start);
                if (end == std::string::npos) end = marker->size();
                const std::string token = marker->substr(start, end - start);
                if (token == XmlTextEscape::TextToken) {
                    textEscaped_ = true;
                } else {
                    const auto found = currentAttributes_.find(token);
                    if (found != currentAttributes_.end()) XmlTextEscape::unescape(found->second);
                }
                start = end + 1;
            }
        }
        return true;
    } catch (const XmlPullParserException& e) {
        QL_THROW(e.description);
    }
}

// Peeks without consuming the start tag, skipping only what precedes the next tag. Stopping at an
// end tag keeps the search inside the current element, which makes this the test for optional
// elements before decoding them.
bool QLUnarchiverXmlPull::hasValueForKey(const std::string& key) {
    try {
        for (;;) {
            switch (parser_->getEventType()) {
                case XmlPullParser::START_TAG: return !key.empty() && parser_->nameIs(key);
                case XmlPullParser::END_TAG:
                case XmlPullParser::END_DOCUMENT: return false;
                default: parser_->next();
            }
        }
    } catch (const XmlPullParserException& e) {
        QL_THROW(e.description);
    }
}

void QLUnarchiverXmlPull::decodeStringForKey(const std::string& key, std::string& value) {
    if (!_advanceToStartTag()) QL_THROW("parse failure - no start tag for element '" << key << "'");
    if (key.empty() || !parser_->nameIs(key)) QL_THROW("no element '" << key << "'");
    try {
        value = parser_->nextText();
        if (textEscaped_) XmlTextEscape::unescape(value);
        // nextText() stops on the element's end tag; this steps past it, so that a following
        // hasValueForKey sees the next sibling rather than that end tag.
        parser_->next();
    } catch (const XmlPullParserException& e) {
        QL_THROW(e.description);
    }
}

// The element's attributes stay readable after this, but only until the next start tag is loaded,
// so read them before decoding children.
void QLUnarchiverXmlPull::enterElementWithName(const std::string& key) {
    if (!_advanceToStartTag()) QL_THROW("parse failure - no start tag for element '" << key << "'");
    if (key.empty() || !parser_->nameIs(key)) QL_THROW("no element '" << key << "'");
    try {
        parser_->next();
    } catch (const XmlPullParserException& e) {
        QL_THROW(e.description);
    }
}

// Skips whatever is left unread. With one child <a/> remaining, its start tag raises depth to 1
// and its end tag lowers it to 0; the next end tag is then the enclosing element's and must match
// the key.
void QLUnarchiverXmlPull::exitElementWithName(const std::string& key) {
    try {
        size_t depth = 0;
        for (;;) {
            switch (parser_->getEventType()) {
                case XmlPullParser::START_TAG: ++depth; break;
                case XmlPullParser::END_TAG:
                    if (depth > 0) {
                        --depth;
                        break;
                    }
                    if (!parser_->nameIs(key)) QL_THROW("mismatched element enter/exit for element '" << key << "'");
                    parser_->next();
                    return;
                case XmlPullParser::END_DOCUMENT: return;
                default: break;
            }
            parser_->next();
        }
    } catch (const XmlPullParserException& e) {
        QL_THROW(e.description);
    }
}

void QLUnarchiverXmlPull::skipElementWithName(const std::string& key) {
    enterElementWithName(key);
    exitElementWithName(key);
}

void QLUnarchiverXmlPull::decodeObjectForKey(const std::string& key, QLUnarchivable* object) {
    // Checked before entering, so a null object throws without moving the parser.
    checkObject(object);
    enterElementWithName(key);
    object->decodeWithUnarchiver(this);
    // Children the object did not read are skipped here.
    exitElementWithName(key);
}

bool QLUnarchiverXmlPull::hasAttribute(const std::string& name) { return currentAttributes_.count(name) != 0; }

// A missing attribute and an empty one both give an empty string; hasAttribute tells them apart.
void QLUnarchiverXmlPull::getStringAttribute(const std::string& name, std::string& value) {
    const auto found = currentAttributes_.find(name);
    if (found == currentAttributes_.end())
        value.clear();
    else
        value = found->second;
}

bool QLUnarchiverXmlPull::finishDecoding() {
    // Object ids hold for one document only, so the next one must not resolve references against
    // these.
    forgetRecordedObjects();
    return true;
}

}  // namespace Quellora
