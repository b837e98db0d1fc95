// Ctrl-C, kill and a closed terminal while shotmeta runs.
//
// SIGINT, SIGTERM and SIGHUP end the program as they would any other, by
// the signal itself (so a shell sees 128 + its number), but first remove an
// unfinished temporary file. While the complete result is being copied over
// the destination they are held back, so the destination is never left
// half rewritten: the signal then acts once the copy is done. A signal the
// program was started with ignored (nohup, a background job) stays ignored.
#pragma once

namespace shotmeta {

// Installs the handler for each of the three signals not ignored on entry.
void catch_termination_signals();

// Blocks the three signals until release_termination_signals; one that
// arrives meanwhile acts on the release.
void hold_termination_signals();
void release_termination_signals();

} // namespace shotmeta
