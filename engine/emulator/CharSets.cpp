#include "emulator/CharSets.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace corvantix {

namespace {

constexpr CharacterMap makeMap(std::initializer_list<std::pair<char, char32_t>> entries)
{
    CharacterMap map;
    for (const auto& [byte, replacement] : entries)
        map.replacement[static_cast<unsigned char>(byte)] = replacement;
    return map;
}

} // namespace

// Constant-initialized, so the maps are ready before any code that runs at start-up.
constinit const CharacterMap CharSets::decSpecialGraphics = makeMap({
    {'`', U'\u25C6'}, {'a', U'\u2592'}, {'b', U'\u2409'}, {'c', U'\u240C'}, {'d', U'\u240D'},
    {'e', U'\u240A'}, {'f', U'\u00B0'}, {'g', U'\u00B1'}, {'h', U'\u2424'}, {'i', U'\u240B'},
    {'j', U'\u2518'}, {'k', U'\u2510'}, {'l', U'\u250C'}, {'m', U'\u2514'}, {'n', U'\u253C'},
    {'o', U'\u23BA'}, {'p', U'\u23BB'}, {'q', U'\u2500'}, {'r', U'\u23BC'}, {'s', U'\u23BD'},
    {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'}, {'x', U'\u2502'},
    {'y', U'\u2264'}, {'z', U'\u2265'}, {'{', U'\u03C0'}, {'|', U'\u2260'}, {'}', U'\u00A3'},
    {'~', U'\u00B7'},
});

constinit const CharacterMap CharSets::unitedKingdom = makeMap({{'#', U'\u00A3'}});

constinit const CharacterMap CharSets::unitedStates = makeMap({});

// The Dutch set really maps the vertical bar to a plain "f" and "]" to the vertical bar.
constinit const CharacterMap CharSets::dutch = makeMap({
    {'#', U'\u00A3'}, {'@', U'\u00BE'}, {'[', U'\u0133'}, {'\\', U'\u00BD'}, {']', U'|'},
    {'{', U'\u00A8'}, {'|', U'f'}, {'}', U'\u00BC'}, {'~', U'\u00B4'},
});

constinit const CharacterMap CharSets::finnish = makeMap({
    {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00C5'}, {'^', U'\u00DC'}, {'`', U'\u00E9'},
    {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
});

constinit const CharacterMap CharSets::french = makeMap({
    {'#', U'\u00A3'}, {'@', U'\u00E0'}, {'[', U'\u00B0'}, {'\\', U'\u00E7'}, {']', U'\u00A7'},
    {'{', U'\u00E9'}, {'|', U'\u00F9'}, {'}', U'\u00E8'}, {'~', U'\u00A8'},
});

constinit const CharacterMap CharSets::frenchCanadian = makeMap({
    {'@', U'\u00E0'}, {'[', U'\u00E2'}, {'\\', U'\u00E7'}, {']', U'\u00EA'}, {'^', U'\u00EE'},
    {'`', U'\u00F4'}, {'{', U'\u00E9'}, {'|', U'\u00F9'}, {'}', U'\u00E8'}, {'~', U'\u00FB'},
});

constinit const CharacterMap CharSets::german = makeMap({
    {'@', U'\u00A7'}, {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00DC'}, {'{', U'\u00E4'},
    {'|', U'\u00F6'}, {'}', U'\u00FC'}, {'~', U'\u00DF'},
});

constinit const CharacterMap CharSets::italian = makeMap({
    {'#', U'\u00A3'}, {'@', U'\u00A7'}, {'[', U'\u00B0'}, {'\\', U'\u00E7'}, {']', U'\u00E9'},
    {'`', U'\u00F9'}, {'{', U'\u00E0'}, {'|', U'\u00F2'}, {'}', U'\u00E8'}, {'~', U'\u00EC'},
});

constinit const CharacterMap CharSets::norwegianDanish = makeMap({
    {'@', U'\u00C4'}, {'[', U'\u00C6'}, {'\\', U'\u00D8'}, {']', U'\u00C5'}, {'^', U'\u00DC'},
    {'`', U'\u00E4'}, {'{', U'\u00E6'}, {'|', U'\u00F8'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
});

constinit const CharacterMap CharSets::spanish = makeMap({
    {'#', U'\u00A3'}, {'@', U'\u00A7'}, {'[', U'\u00A1'}, {'\\', U'\u00D1'}, {']', U'\u00BF'},
    {'{', U'\u00B0'}, {'|', U'\u00F1'}, {'}', U'\u00E7'},
});

constinit const CharacterMap CharSets::swedish = makeMap({
    {'@', U'\u00C9'}, {'[', U'\u00C4'}, {'\\', U'\u00D6'}, {']', U'\u00C5'}, {'^', U'\u00DC'},
    {'`', U'\u00E9'}, {'{', U'\u00E4'}, {'|', U'\u00F6'}, {'}', U'\u00E5'}, {'~', U'\u00FC'},
});

constinit const CharacterMap CharSets::swiss = makeMap({
    {'#', U'\u00F9'}, {'@', U'\u00E0'}, {'[', U'\u00E9'}, {'\\', U'\u00E7'}, {']', U'\u00EA'},
    {'^', U'\u00EE'}, {'_', U'\u00E8'}, {'`', U'\u00F4'}, {'{', U'\u00E4'}, {'|', U'\u00F6'},
    {'}', U'\u00FC'}, {'~', U'\u00FB'},
});

const CharacterMap* CharSets::all(std::uint8_t designator)
{
    switch (designator) {
    case '0':
    case '2':
        return &decSpecialGraphics;
    case 'A':
        return &unitedKingdom;
    case 'B':
        return &unitedStates;
    case '4':
        return &dutch;
    case '5':
    case 'C':
        return &finnish;
    case 'R':
        return &french;
    case 'Q':
        return &frenchCanadian;
    case 'K':
        return &german;
    case 'Y':
        return &italian;
    case '6':
    case 'E':
        return &norwegianDanish;
    case 'Z':
        return &spanish;
    case '7':
    case 'H':
        return &swedish;
    case '=':
        return &swiss;
    default:
        return nullptr;
    }
}

} // namespace corvantix
