/*
 * Prints the part of --help that follows the usage text, and supplies the version string. The text
 * sits in two constant tables, one for options and one for environment variables, and a single row
 * printer lays out both. The tables mark line breaks only with '\n'; the printer adds the
 * indentation, so the column is set in one place and not in every string.
 */
#include "app/CommandLineHelp.h"

#include <iomanip>
#include <iterator>
#include <ostream>

#ifndef VANTREL_VERSION
// Used when the build does not define the macro. A build that does must define it as a quoted
// string, since programVersion() turns it into a std::string.
#define VANTREL_VERSION "unknown"
#endif

namespace vantrel {
namespace {

// Both members point to string literals, so the tables can be constexpr and nothing has to be
// freed.
struct OptionHelp {
  const char* option;  // the option and its value, as typed
  const char* text;    // what it does; '\n' starts a continuation line
};

// One row per option; a new option needs only a new row here.
constexpr OptionHelp kMoreOptions[] = {
    {"-K base", "With -C: write all features into the Kaldi archive base.ark with its\n"
                "index base.scp instead of one HTK file per entry; the utterance ids are\n"
                "the output names without folders and extension"},
    {"-D datadir", "With -C and -K, in place of -i/-o or -s: one utterance per line of\n"
                   "datadir/segments (per recording of datadir/wav.scp without it), into\n"
                   "the archive in that order. wav.scp commands ending in '|' are run\n"
                   "through /bin/sh -c as the user; a failing one skips its recording.\n"
                   "With -T, in place of -i/-o: those utterances as training data, their\n"
                   "labels the MLF's for ID.lab (as for -i scp:index); a recording that\n"
                   "cannot be read ends the selection"},
    {"-j threads", "Worker threads (0 .. 1024; 0: every CPU the process may run on, as\n"
                   "its affinity mask allows); without -j one thread. Outputs are the\n"
                   "same for every number of threads"},
    {"-a statsfile", "With -R: write the class statistics of the listed feature files to\n"
                     "statsfile instead of estimating a reduction (-m is not needed, and\n"
                     "is ignored with a warning). A later -R whose list names statistics\n"
                     "files adds them up"},
    {"-i scp:index", "With -R: a list entry scp:index stands for every entry of the Kaldi\n"
                     "archive index (base.scp of -K), in index order, read from its\n"
                     "archives; its labels are the MLF's for ID.lab (the utterance id as\n"
                     "a file without folder, which */ID.lab matches). HTK files, indexes\n"
                     "and statistics files may be mixed in one list"},
    {"-r", "With -C: keep an output file that is already complete (a valid HTK\n"
           "header and the size it announces) and go on with the next entry; a\n"
           "file whose kind, frame size, period or frame count is not this run's\n"
           "is computed again"},
    {"-v", "With -C: one line per file instead of the progress bar"},
    {"-q", "Quiet: no progress bars or line-search records (for batch logs);\n"
           "messages, warnings and summaries stay"},
    {"-S text", "Accepted and ignored (pads a short command line)"},
    {"-o outputlist", "Also needed by -T and -R (without -C or -s), which do not use its\n"
                      "entries: give the input list again"},
    {"--help", "Show this text"},
    {"--version", "Show the program's version"},
};

// Environment variables the program reads, in the same layout.
constexpr OptionHelp kEnvironment[] = {
    {"VANTREL_ISA",
     "Instruction set of every kernel: baseline, avx2 or avx512 (unset:\n"
     "the widest this processor runs); an unknown level or one the\n"
     "processor cannot run is an error (status 10). Statistics files are\n"
     "the same bytes for every level, features for avx2 and avx512 (README)"},
};

// Column where the text starts, as in the usage text above.
constexpr int kTextColumn = 19;

// Prints the rows from first up to, but not including, last.
void printRows(std::ostream& out, const OptionHelp* first, const OptionHelp* last) {
  for (const OptionHelp* o = first; o != last; ++o) {
    // One blank, the option padded to 17 characters and one more blank make 19, so the text starts
    // at kTextColumn. "-K base" has 7 characters and gets 10 blanks of padding. setw() holds for
    // one output only, hence its place inside the loop, and it does not cut: an option longer than
    // 17 characters would push its text to the right.
    out << ' ' << std::left << std::setw(kTextColumn - 2) << o->option << ' ';
    for (const char* c = o->text; *c != '\0'; ++c) {
      if (*c == '\n') {
        // Continuation lines get 19 + 3 = 22 blanks, three more than the first line of the text,
        // which sets them off from the next option.
        out << '\n' << std::string(kTextColumn + 3, ' ');
      } else {
        out << *c;
      }
    }
    out << '\n';
  }
  // std::left stays in force on the stream, which belongs to the caller and may be std::cout, so
  // the usual right alignment is put back.
  out << std::right;
}

}  // namespace

std::string programVersion() { return VANTREL_VERSION; }

void printMoreOptions(std::ostream& out) {
  out << "\n Further options\n\n";
  // std::begin and std::end take the size from the table, so a new row needs no count changed
  // here. Nothing is flushed; that is left to the caller.
  printRows(out, std::begin(kMoreOptions), std::end(kMoreOptions));
  out << "\n Environment\n\n";
  printRows(out, std::begin(kEnvironment), std::end(kEnvironment));
}

}  // namespace vantrel
