#pragma once

#include <QLockFile>

namespace talonix {

// Held in the working folder, beside the settings, while a copy of the program
// runs there.
inline constexpr auto LOCK_FILE = ".talonix.lock";

// What the program returns when another copy already has its working folder.
inline constexpr int codigo_pasta_ocupada = 1;

// One copy of the program per working folder: two would each send the whole
// list and write their rows into one log. Takes the folder for as long as it
// lives, or tells the user that another copy has it. A copy that died leaves a
// lock that the next start on the same computer removes (its process is gone);
// age alone never frees one, since a clerk may leave the program open for days.
class UmaCopia {
public:
    UmaCopia();
    UmaCopia(const UmaCopia&) = delete;
    UmaCopia& operator=(const UmaCopia&) = delete;

    // False only when another copy holds the folder. A folder where the lock
    // cannot be made at all (read-only, no permission) counts as free: the
    // program can then write nothing there, and says so when it tries.
    bool obtida() const { return obtida_; }

private:
    QLockFile trinco_;
    bool obtida_ = false;
};

} // namespace talonix
