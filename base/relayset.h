#pragma once

#include <cstdint>

// A set of relays, of a sequence or of one board: bit 0 is relay 1, up to relay 32. Unsigned,
// so a set with relay 32 is a number like any other wherever it is shown or compared. The step
// table and the sequence files keep a set as the windows programs do, a signed 32-bit number
// ("stored"); the conversion happens only at that edge.
class RelaySet {
public:
    static constexpr int kMost = 32;

    constexpr RelaySet() = default;
    constexpr explicit RelaySet(std::uint32_t bits) : m_bits(bits) {}
    static constexpr RelaySet fromStored(std::int32_t stored) { return RelaySet(static_cast<std::uint32_t>(stored)); }
    // Every relay of a board with this many.
    static constexpr RelaySet all(int relayCount)
    {
        return RelaySet(relayCount >= kMost ? ~std::uint32_t{0} : (std::uint32_t{1} << relayCount) - 1);
    }
    // Relay N alone (1 to 32).
    static constexpr RelaySet only(int relay) { return RelaySet(std::uint32_t{1} << (relay - 1)); }

    constexpr std::uint32_t bits() const { return m_bits; }
    // As the step table and the files keep it: relay 32 is the sign bit.
    constexpr std::int32_t stored() const { return static_cast<std::int32_t>(m_bits); }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr bool has(int relay) const { return (m_bits >> (relay - 1) & 1) != 0; }
    constexpr RelaySet with(int relay, bool on) const { return on ? *this | only(relay) : *this & RelaySet(~only(relay).m_bits); }
    // Whether a board with this many relays has every relay of the set.
    constexpr bool within(int relayCount) const { return (m_bits & ~all(relayCount).m_bits) == 0; }
    // The part of a sequence's set a board plays when its relay 1 is the sequence's relay
    // firstRelay, as that board's own relays.
    constexpr RelaySet partFrom(int firstRelay, int relayCount) const
    {
        return RelaySet(m_bits >> (firstRelay - 1)) & all(relayCount);
    }

    friend constexpr RelaySet operator&(RelaySet a, RelaySet b) { return RelaySet(a.m_bits & b.m_bits); }
    friend constexpr RelaySet operator|(RelaySet a, RelaySet b) { return RelaySet(a.m_bits | b.m_bits); }
    friend constexpr RelaySet operator^(RelaySet a, RelaySet b) { return RelaySet(a.m_bits ^ b.m_bits); }
    // The relays of a that are not in b.
    friend constexpr RelaySet operator-(RelaySet a, RelaySet b) { return RelaySet(a.m_bits & ~b.m_bits); }
    friend constexpr bool operator==(RelaySet, RelaySet) = default;

private:
    std::uint32_t m_bits = 0;
};
