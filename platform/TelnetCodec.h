#pragma once

// The Telnet side of an RFC 2217 line, as pure byte work: what we send to a gateway (data
// with every 0xFF doubled, option requests, COM-PORT-OPTION commands) and what we make of
// what it sends (data with the doubling and every Telnet sequence taken out, option
// negotiation answered by the rules of RFC 854/855 and 1143, the gateway's COM-PORT-OPTION
// answers picked out). No sockets, no clocks: the network line drives it.
//
// What it never does: hold more than a bounded amount of any one sequence (a
// subnegotiation longer than kMaxSubnegotiationBytes is dropped whole), keep more than the
// latest COM-PORT-OPTION answer to each command (a gateway may notify its line and modem
// state as often as it likes), or answer a request that leaves an option as it is, which
// is how two ends talking at once could loop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::telnet {

using Bytes = std::vector<unsigned char>;

// Telnet commands (RFC 854).
inline constexpr unsigned char kSe = 240;    // end of subnegotiation
inline constexpr unsigned char kSb = 250;    // start of subnegotiation
inline constexpr unsigned char kWill = 251;  // the sender will use an option
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kDo = 253;  // the sender asks the other end to use an option
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kIac = 255;  // "interpret as command"; doubled, a 0xFF of data

// The options we take part in.
inline constexpr unsigned char kBinary = 0;           // RFC 856: 8-bit data both ways
inline constexpr unsigned char kSuppressGoAhead = 3;  // RFC 858: full duplex
inline constexpr unsigned char kComPort = 44;         // RFC 2217

// COM-PORT-OPTION commands, as the client sends them; the server answers each with the
// same code plus kServerCodeOffset.
enum class ComPortCommand : unsigned char {
    SetBaudRate = 1,  // 4 bytes, network order, bits per second
    SetDataSize = 2,  // 1 byte
    SetParity = 3,    // 1 byte, kParityNone...
    SetStopSize = 4,  // 1 byte, kStopBitsOne...
    SetControl = 5,   // 1 byte, kNoFlowControl...
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr unsigned char kServerCodeOffset = 100;
inline constexpr unsigned char kLastComPortCode =
    static_cast<unsigned char>(ComPortCommand::PurgeData);

inline constexpr unsigned char kParityNone = 1;
inline constexpr unsigned char kStopBitsOne = 1;
inline constexpr unsigned char kNoFlowControl = 1;

// The longest subnegotiation kept; COM-PORT-OPTION answers need 6 bytes, a signature text
// more, and anything longer is no answer of ours.
inline constexpr std::size_t kMaxSubnegotiationBytes = 64;

// Appends `count` bytes of data with each 0xFF doubled.
void AppendEscaped(Bytes& out, const unsigned char* data, std::size_t count);

// IAC SB COM-PORT-OPTION <command> <value, 0xFF doubled> IAC SE.
Bytes ComPortRequest(ComPortCommand command, const Bytes& value);
// The value of SET-BAUDRATE: the rate in four bytes, most significant first.
Bytes BaudRateValue(std::uint32_t bitsPerSecond);
// The rate in a SET-BAUDRATE answer's value; nullopt unless it is four bytes.
std::optional<std::uint32_t> BaudRateOf(const Bytes& value);

// The gateway's COM-PORT-OPTION answers, by the command each answers (its code less
// kServerCodeOffset): only the latest of each is kept, so that what a gateway sends, however
// much and however often, never grows what we hold. Answers and notifications (line and
// modem state, which a gateway sends by itself) alike.
class ComPortAnswers {
  public:
    // Keeps `value` as the latest answer to `command`, in place of any earlier one.
    void Keep(ComPortCommand command, const unsigned char* value, std::size_t count);
    // The latest answer to `command` since the last Clear(); nullptr when none came.
    const Bytes* Of(ComPortCommand command) const;
    void Clear();
    bool Empty() const;

    bool operator==(const ComPortAnswers&) const = default;

  private:
    std::array<std::optional<Bytes>, kLastComPortCode + 1> latest_{};
};

// Where an option stands at one end (RFC 1143's states, without the queue: we ask for each
// option once, at the start).
enum class OptionState : unsigned char { No, WantYes, Yes };

// Our end of a Telnet connection to an RFC 2217 gateway.
class Session {
  public:
    Session();

    // The requests that open the negotiation: binary both ways, no go-aheads both ways,
    // and COM-PORT-OPTION on our side.
    Bytes Start();

    // Takes bytes from the gateway in any pieces: the data among them is appended to
    // `data`, answers to its requests to `replies` (to be sent back), its COM-PORT-OPTION
    // answers to `answers`.
    void Feed(const unsigned char* bytes, std::size_t count, Bytes& data, Bytes& replies,
              ComPortAnswers& answers);

    // Whether we use an option (`Us`), and the gateway (`Him`).
    OptionState Us(unsigned char option) const { return us_[option]; }
    OptionState Him(unsigned char option) const { return him_[option]; }

  private:
    enum class State : unsigned char { Data, Iac, Verb, SbOption, SbData, SbIac };

    void Negotiate(unsigned char verb, unsigned char option, Bytes& replies);
    void EndSubnegotiation(ComPortAnswers& answers);

    State state_ = State::Data;
    unsigned char verb_ = 0;
    unsigned char sbOption_ = 0;
    bool sbOverflow_ = false;
    Bytes sb_;
    std::array<OptionState, 256> us_{};
    std::array<OptionState, 256> him_{};
};

}  // namespace platform::telnet
