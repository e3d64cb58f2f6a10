/*
 * Reads each WebSocket text message as a flat JSON object whose members are all strings, then
 * decides what the session does with it. Reader keeps a cursor into a string_view, and each of its
 * methods moves that cursor forward. ParseStringObject drives Reader over the braces, names,
 * colons and commas. SocketSession::Take then acts on the resulting map. Until the client is
 * admitted, only a message holding just an accepted token gets through, and anything else closes
 * the connection. After admission, a bad message gets an error reply, and a port plus a script
 * goes to HttpApi::SocketScript, whose answer is sent back with the type and the id added.
 */
#include "serve/SocketSession.h"

#include "platform/JsonString.h"
#include "platform/TextEncoding.h"
#include "platform/Utf8.h"

namespace {

// Reads JSON from `text` at `at`, strictly: whatever the grammar does not allow is refused.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips only the four whitespace characters JSON allows, so a form feed or a no-break space
    // between tokens makes the next Take fail.
    void Blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    // Skips blanks before comparing, so whitespace may surround any brace, colon or comma. The
    // cursor moves past the blanks even when the character does not match.
    bool Take(char c) {
        Blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Trailing whitespace after the object still counts as the end.
    bool AtEnd() {
        Blanks();
        return at_ == text_.size();
    }

    // A string literal; nullopt when there is none here or it is malformed.
    std::optional<std::string> String() {
        // Only the blanks before the opening quote are skipped. Inside the literal, every byte up
        // to the closing quote belongs to the value.
        if (!Take('"')) {
            return std::nullopt;
        }
        std::string value;
        while (at_ < text_.size()) {
            // The byte is widened as unsigned so that bytes from 0x80 up compare as large values
            // and pass through raw. Whether they form valid UTF-8 is checked once, on the finished
            // value.
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return platform::IsValidUtf8(value) ? std::optional(value) : std::nullopt;
            }
            // Raw bytes below 0x20 are refused, as the JSON grammar requires. The escapes below
            // are the only way to include them.
            if (c < 0x20) {
                return std::nullopt;  // control characters must be escaped
            }
            if (c != '\\') {
                value += static_cast<char>(c);
                continue;
            }
            // A backslash as the last byte of the text leaves an unfinished escape.
            if (at_ >= text_.size()) {
                return std::nullopt;
            }
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    value += escape;
                    break;
                case 'b':
                    value += '\b';
                    break;
                case 'f':
                    value += '\f';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'u': {
                    std::optional<char32_t> unit = Unit();
                    if (!unit) {
                        return std::nullopt;
                    }
                    char32_t code = *unit;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        // A high surrogate stands only with a low one after it.
                        if (!Take('\\') || at_ >= text_.size() || text_[at_++] != 'u') {
                            return std::nullopt;
                        }
                        const std::optional<char32_t> low = Unit();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            return std::nullopt;
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return std::nullopt;
                    }
                    platform::AppendUtf8(value, code);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended inside the literal.
        return std::nullopt;  // no closing quote
    }

  private:
    std::optional<char32_t> Unit() {
        // Needs exactly four characters left. Because at_ never passes the end, the subtraction
        // cannot wrap.
        if (text_.size() - at_ < 4) {
            return std::nullopt;
        }
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            // Accepts hex digits in either case, so "00e9" and "00E9" both give 0xE9.
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            unit = unit << 4 | static_cast<char32_t>(digit);
        }
        return unit;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// An absent member reads as an empty string. This is how a script with no id is answered with an
// id of "".
std::string Field(const std::map<std::string, std::string>& fields, const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view text,
                                                                    std::string& why) {
    // Refuses oversized text before reading any of it.
    if (text.size() > kMaxSocketMessageBytes) {
        why = "the message is too large";
        return std::nullopt;
    }
    Reader reader(text);
    std::map<std::string, std::string> fields;
    if (!reader.Take('{')) {
        why = "expected a JSON object";
        return std::nullopt;
    }
    // An empty object {} is accepted and yields an empty map.
    if (!reader.Take('}')) {
        // Member names and values must both be string literals, so a number, true or null as a
        // value is refused. A trailing comma fails on the missing name.
        do {
            std::optional<std::string> name = reader.String();
            if (!name || !reader.Take(':')) {
                why = "expected a member name and a colon";
                return std::nullopt;
            }
            std::optional<std::string> value = reader.String();
            if (!value) {
                why = "expected a string as the value of " + platform::JsonString(*name);
                return std::nullopt;
            }
            // emplace returns false when the name is already present, so a repeated member rejects
            // the whole object instead of one copy winning.
            if (!fields.emplace(std::move(*name), std::move(*value)).second) {
                why = "a member named twice";
                return std::nullopt;
            }
        } while (reader.Take(','));
        if (!reader.Take('}')) {
            why = "expected , or } after a member";
            return std::nullopt;
        }
    }
    // Anything after the closing brace, such as a second object, is refused.
    if (!reader.AtEnd()) {
        why = "more after the object";
        return std::nullopt;
    }
    return fields;
}

// When the API asks for no token, the client is admitted at once and token_ stays empty for all
// its scripts.
SocketSession::SocketSession(HttpApi& api, HttpRequest handshake)
    : api_(api), handshake_(std::move(handshake)), admitted_(!api.TokenAsked()) {}

SocketSession::Step SocketSession::Take(std::string_view message, std::string& reply) {
    // Cleared first, so a Stay with an empty reply means nothing is sent.
    reply.clear();
    // An oversized message closes the connection silently rather than getting an error reply.
    if (message.size() > kMaxSocketMessageBytes) {
        return Step::Close;
    }
    std::string why;
    const std::optional<std::map<std::string, std::string>> fields =
        ParseStringObject(message, why);
    // Before admission, a parse error, any extra member, or a refused token all close the
    // connection the same way, without a reply.
    if (!admitted_) {
        // Whoever cannot show the token first is told nothing at all.
        if (!fields || fields->size() != 1 || !fields->contains("token") ||
            !api_.TokenAccepted(fields->at("token"))) {
            return Step::Close;
        }
        // Kept and passed with every later script. A token member sent alongside a script is never
        // read.
        token_ = fields->at("token");
        admitted_ = true;
        return Step::Admitted;
    }
    // The parse failed, so no id could be read, and the error reply carries only the reason.
    if (!fields) {
        reply = "{\"type\": \"error\", \"error\": " + platform::JsonString(why) + "}";
        return Step::Stay;
    }
    if (fields->contains("token") && fields->size() == 1) {
        return Step::Stay;  // a token again (a page that always sends it): nothing to do
    }
    const std::string id = Field(*fields, "id");
    if (!fields->contains("port") || !fields->contains("script")) {
        reply = "{\"type\": \"error\", \"id\": " + platform::JsonString(id) +
                ", \"error\": \"expected {\\\"port\\\": ..., \\\"script\\\": ...}\"}";
        return Step::Stay;
    }
    // Blocks until the script has gone out, so this client's next message waits.
    const std::string answer =
        api_.SocketScript(handshake_, token_, fields->at("port"), fields->at("script"));
    // {"status": ..., "answer": ...} with the type and the id in front.
    reply = "{\"type\": \"answer\", \"id\": " + platform::JsonString(id) + ", " + answer.substr(1);
    return Step::Stay;
}
