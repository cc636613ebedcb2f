#pragma once
// The sound library's own messages kept out of standard error. On a machine
// without a sound device, ALSA (which the sound player's library loads)
// prints several lines to standard error for every sound it cannot play;
// there the person reads the program's own lines. The messages are counted
// instead, and the player tells once, in its own words, that sounds are off.
namespace SoundLibraryMessages {

// Routes ALSA's messages to the counter; does nothing when ALSA is not
// installed. Once per process; later calls return what the first did.
bool keepOut();
// How many messages ALSA gave since keepOut.
int count();

}  // namespace SoundLibraryMessages
