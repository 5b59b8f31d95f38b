#include "Utilities/KeyboardLeds.h"

std::uint32_t manipulate_led(std::uint32_t led, std::uint32_t value)
{
    // On Linux the lock state lives in the X server or the kernel's input
    // layer: a synthesised Caps Lock or Num Lock press toggles the state and
    // every attached keyboard's LED follows it there. Nothing is left to set.
    return 0;
}
