// A status line on the error console, for the forms whose output is
// usually a file (a listing, the differences of two trees): how far the
// work has come, rewritten in place with a carriage return, and blanked
// when the work is over. Shown only where the error console is a terminal,
// so that a file or a pipe there never gets a byte of it.
#ifndef GROVESUM_FRONT_STATUS_LINE_H_
#define GROVESUM_FRONT_STATUS_LINE_H_

#include "tree/tree_node.h"

// Starts showing a walk (label, such as "A: ", goes before the figures):
// the files digested and their bytes, counted through RunDigestTally from
// now on; for a walk fromListing, which takes the digests of files
// unchanged since from an earlier listing, the files read and those taken,
// each with their bytes. Returns the progress function that the walk is to
// call for each node, or null where nothing is shown.
ProgressLineFn BeginWalkStatus(const char* label, bool fromListing = false);

// Once the form is done: where say is set and a walk fromListing was
// shown, a last line of its figures, which stays; nothing otherwise. Either
// way those figures are not said again.
void SayWhatWasTaken(bool say);

// Starts showing a listing being read: the entries read, as
// CountListingEntry is called for each.
void BeginListingStatus(const char* label);
void CountListingEntry();

// Counts the entries read from none again: a text taken as a listing at
// first is read once more as what it is.
void RestartListingCount();

// Blanks the line shown, if any, and stops counting.
void EndStatus();

#endif  // GROVESUM_FRONT_STATUS_LINE_H_
