// The forms of the command line that go beyond the template, each a whole
// command line of its own that the start-up hands over before ReadArgs:
//
//   grovesum --list [PATH]   the listing of the tree below PATH
//                            (front/tree_listing.h)
//   grovesum --diff A B      the differences of two trees, each a directory
//                            that is walked, or a listing or a checksum
//                            file that is read ("-": from standard input)
//                            (front/tree_diff.h)
//
// PATH is as for the plain command, PROGDIR: where it is missing; an empty
// operand is a fault, as is "-" for both of --diff's, before anything is
// reached.
// A fault is reported under the header "grovesum", after the operand it
// concerns and, in a listing, the line ("grovesum: old.list:7: ..."), and
// left as the secondary result.
#ifndef GROVESUM_FRONT_OPTION_FORMS_H_
#define GROVESUM_FRONT_OPTION_FORMS_H_

// --list: RETURN_OK once the listing is written whole; RETURN_FAIL on a
// fault, a break included (a listing cut short must not pass for one).
int GrovesumListForm(int count, const char* const* operands);

// --diff: 0 when it wrote no line (the trees hold the same names, kinds and
// contents; both without entries included), kTreesDiffer when it wrote
// any, RETURN_FAIL on any fault or a break, after which it never claims
// either.
constexpr int kTreesDiffer = 1;
int GrovesumDiffForm(int count, const char* const* operands);

#endif  // GROVESUM_FRONT_OPTION_FORMS_H_
