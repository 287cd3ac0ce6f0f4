#pragma once

/*  The parameter identifiers, in the order hosts list the parameters.

    Hosts store automation and project state by these strings, and the state block and preset
    files carry them in their parameter documents: they never change, whatever a parameter's
    name on screen becomes.
*/
namespace ParameterIds
{
    inline constexpr const char* morph        = "morph";
    inline constexpr const char* grain        = "grain";
    inline constexpr const char* formant      = "formant";
    inline constexpr const char* scatter      = "scatter";
    inline constexpr const char* drywet       = "drywet";
    inline constexpr const char* recTrigger   = "recTrigger";
    inline constexpr const char* engage       = "engage";
    inline constexpr const char* pitch        = "pitch";
    inline constexpr const char* reverse      = "reverse";
    inline constexpr const char* midiMode     = "midiMode";
    inline constexpr const char* rootNote     = "rootNote";
    inline constexpr const char* recLength    = "recLength";
    inline constexpr const char* autoEngage   = "autoEngage";
    inline constexpr const char* latch        = "latch";
    inline constexpr const char* phraseEngage = "phraseEngage";
    inline constexpr const char* effectAdsr   = "effectAdsr";
    inline constexpr const char* adsrAttack   = "adsrAttack";
    inline constexpr const char* adsrDecay    = "adsrDecay";
    inline constexpr const char* adsrSustain  = "adsrSustain";
    inline constexpr const char* adsrRelease  = "adsrRelease";
}
