#pragma once

// Every program of ours that holds a port takes two marks on it. The advisory lock (flock) keeps
// our own copies out, root ones too, and the kernel drops it with the process however it ends.
// The terminal's exclusive-use flag keeps every other program out that is not root: a terminal
// program or a script gets EBUSY while a show plays.
//
// A real serial device forgets the flag at its last close. A pseudo-terminal keeps it for as long
// as anything holds its device end open, and a virtual board always does, so a holder killed
// before it could clear the flag would lock every normal user out. The board clears what such a
// holder left behind (clearExclusiveUseLeftBehind).

// Marks the terminal behind fd for exclusive use. Returns false where fd is no terminal.
bool claimExclusiveUse(int fd);

// Clears the mark, before an orderly close.
void releaseExclusiveUse(int fd);

// For the side that keeps the device end open (a virtual board): when the terminal is marked for
// exclusive use but nobody holds our lock on it any longer, its holder has gone without clearing
// the mark; clear it. deviceEnd must be a descriptor of the device opened on its own (not one
// shared with the holder). Returns true when a mark was cleared.
bool clearExclusiveUseLeftBehind(int deviceEnd);
