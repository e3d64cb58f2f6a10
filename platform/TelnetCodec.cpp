#include "platform/TelnetCodec.h"

namespace platform::telnet {
namespace {

// Telnet's own commands sit above every option code we use, so a verb byte is never
// mistaken for an option and the other way round.
static_assert(kSe < kSb && kSb < kWill && kWill < kWont && kWont < kDo && kDo < kDont &&
                  kDont < kIac,
              "Telnet command codes rise in the order RFC 854 lists them");
static_assert(kComPort < kSe && kSuppressGoAhead < kSe && kBinary < kSe);
static_assert(kLastComPortCode + kServerCodeOffset < kSe,
              "a server's COM-PORT-OPTION code is a plain byte inside a subnegotiation");

// The options we agree to: on our side, and on the gateway's.
constexpr unsigned char kOursWanted[] = {kBinary, kSuppressGoAhead, kComPort};
constexpr unsigned char kHisWanted[] = {kBinary, kSuppressGoAhead};

template <std::size_t N>
constexpr bool Contains(const unsigned char (&set)[N], unsigned char option) {
    for (const unsigned char o : set) {
        if (o == option) {
            return true;
        }
    }
    return false;
}

// Three push_backs, not an insert of a list: GCC 12 misreads that insert in Release builds
// as an overflow (-Wstringop-overflow).
void AppendCommand(Bytes& out, unsigned char verb, unsigned char option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

}  // namespace

void AppendEscaped(Bytes& out, const unsigned char* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) {
            out.push_back(kIac);
        }
    }
}

Bytes ComPortRequest(ComPortCommand command, const Bytes& value) {
    Bytes out{kIac, kSb, kComPort, static_cast<unsigned char>(command)};
    AppendEscaped(out, value.data(), value.size());
    out.insert(out.end(), {kIac, kSe});
    return out;
}

Bytes BaudRateValue(std::uint32_t bitsPerSecond) {
    return {static_cast<unsigned char>(bitsPerSecond >> 24),
            static_cast<unsigned char>(bitsPerSecond >> 16),
            static_cast<unsigned char>(bitsPerSecond >> 8),
            static_cast<unsigned char>(bitsPerSecond)};
}

std::optional<std::uint32_t> BaudRateOf(const Bytes& value) {
    if (value.size() != 4) {
        return std::nullopt;
    }
    return (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
           (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
}

Session::Session() {
    us_.fill(OptionState::No);
    him_.fill(OptionState::No);
}

Bytes Session::Start() {
    Bytes out;
    for (const unsigned char option : kOursWanted) {
        if (us_[option] == OptionState::No) {
            us_[option] = OptionState::WantYes;
            AppendCommand(out, kWill, option);
        }
    }
    for (const unsigned char option : kHisWanted) {
        if (him_[option] == OptionState::No) {
            him_[option] = OptionState::WantYes;
            AppendCommand(out, kDo, option);
        }
    }
    return out;
}

void Session::Negotiate(unsigned char verb, unsigned char option, Bytes& replies) {
    // Our side: DO asks us to use the option, DONT to stop. Their side: WILL and WONT.
    const bool aboutUs = verb == kDo || verb == kDont;
    const bool enable = verb == kDo || verb == kWill;
    OptionState& state = aboutUs ? us_[option] : him_[option];
    const bool wanted = aboutUs ? Contains(kOursWanted, option) : Contains(kHisWanted, option);
    const unsigned char agree = aboutUs ? kWill : kDo;
    const unsigned char refuse = aboutUs ? kWont : kDont;
    if (enable) {
        if (state == OptionState::Yes) {
            return;  // already so: no answer, or the two ends could echo each other for ever
        }
        if (!wanted) {
            AppendCommand(replies, refuse, option);  // state stays No
            return;
        }
        if (state == OptionState::No) {
            AppendCommand(replies, agree, option);
        }
        state = OptionState::Yes;  // from WantYes the request was our own: no answer
    } else {
        if (state == OptionState::Yes) {
            AppendCommand(replies, refuse, option);
        }
        state = OptionState::No;  // from WantYes: refused, which needs no answer
    }
}

void ComPortAnswers::Keep(ComPortCommand command, const unsigned char* value, std::size_t count) {
    const auto code = static_cast<std::size_t>(command);
    if (code >= latest_.size()) {
        return;
    }
    if (latest_[code]) {
        latest_[code]->assign(value, value + count);  // in the room of the one before
    } else {
        latest_[code].emplace(value, value + count);
    }
}

const Bytes* ComPortAnswers::Of(ComPortCommand command) const {
    const auto code = static_cast<std::size_t>(command);
    return code < latest_.size() && latest_[code] ? &*latest_[code] : nullptr;
}

void ComPortAnswers::Clear() {
    for (std::optional<Bytes>& answer : latest_) {
        answer.reset();
    }
}

bool ComPortAnswers::Empty() const {
    for (const std::optional<Bytes>& answer : latest_) {
        if (answer) {
            return false;
        }
    }
    return true;
}

void Session::EndSubnegotiation(ComPortAnswers& answers) {
    if (!sbOverflow_ && sbOption_ == kComPort && !sb_.empty() && sb_[0] > kServerCodeOffset &&
        sb_[0] <= kServerCodeOffset + kLastComPortCode) {
        answers.Keep(static_cast<ComPortCommand>(sb_[0] - kServerCodeOffset), sb_.data() + 1,
                     sb_.size() - 1);
    }
    sb_.clear();
    sbOverflow_ = false;
}

void Session::Feed(const unsigned char* bytes, std::size_t count, Bytes& data, Bytes& replies,
                   ComPortAnswers& answers) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    data.push_back(b);
                }
                break;
            case State::Iac:
                if (b == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == kSb) {
                    state_ = State::SbOption;
                } else {
                    // NOP, go-ahead, break, a stray SE and the like carry nothing for a line
                    // that only listens for noise.
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                Negotiate(verb_, b, replies);
                state_ = State::Data;
                break;
            case State::SbOption:
                sbOption_ = b;
                sb_.clear();
                sbOverflow_ = false;
                state_ = State::SbData;
                break;
            case State::SbData:
                if (b == kIac) {
                    state_ = State::SbIac;
                } else if (sb_.size() < kMaxSubnegotiationBytes) {
                    sb_.push_back(b);
                } else {
                    sbOverflow_ = true;
                }
                break;
            case State::SbIac:
                if (b == kIac) {
                    if (sb_.size() < kMaxSubnegotiationBytes) {
                        sb_.push_back(kIac);
                    } else {
                        sbOverflow_ = true;
                    }
                    state_ = State::SbData;
                } else if (b == kSe) {
                    EndSubnegotiation(answers);
                    state_ = State::Data;
                } else {
                    // RFC 855 allows no other command inside; take it as the end of a
                    // broken subnegotiation, drop it, and read on as data.
                    sb_.clear();
                    sbOverflow_ = false;
                    state_ = State::Data;
                }
                break;
        }
    }
}

}  // namespace platform::telnet
