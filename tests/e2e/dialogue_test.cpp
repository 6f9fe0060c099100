// The parameter dialogue end to end in the headless console: the picker's
// choice, the fields of each code with their defaults, ESC and PGDN, the level
// list, the sub-directories question, another from-drive and its tree, the
// create question, the mount prompt and the rescans. A stand-in executor in
// the start directory records the arguments each operation was started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/menu_support.h"
#include "tests/support/headless.h"

namespace qx::test::menu {
namespace {


struct ScreenCheck {
  const char* snap;
  int row, col;
  const char* text;
};

struct DialogueCase {
  const char* name;
  std::string script;
  std::vector<Args> runs;               // the executor's starts, in order
  std::vector<ScreenCheck> screens;
  std::vector<std::string> made = {};  // host directories the dialogue created ("D/UTIL/BIN")
  bool mouse = true;
  bool diskette_a = true;              // A: holds a diskette
  void (*setup)(const TempMachine&) = nullptr;
  std::vector<std::string> absent = {}; // host directories that must not be there afterwards
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }


// Script pieces. The tree of C: is C:\, DATA, DOS, UTIL, UTIL\BIN, UTIL\BIN\OLD;
// a letter puts the first name from it at the top of the page.
const std::string kPickOld = "text u\nkey DOWN\nkey DOWN\nkey ENTER\n";
const std::string kPickData = "text d\nkey ENTER\n";
// Enter on UTIL, BIN and OLD: the from side of the picked C:\UTIL\BIN\OLD.
const std::string kTakeOld = "key ENTER\nkey ENTER\nkey ENTER\n";
const std::string kEnd = "snap after\nkey ESC\n";

const char* const kSettings = "00150Y0Y1411";

// C:\AAAAAAAA\...\EEEE, 43 characters: a level of four more makes a path of
// 48, which a path field holds but a source or target with \*.* does not.
const std::string kDeepLevels = "text BBBBBBBB\nkey ENTER\ntext CCCCCCCC\nkey ENTER\ntext DDDDDDDD\nkey ENTER\n"
                                "text EEEE\nkey ENTER\n";
const char* const kDeepPath = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEE";
void DeepTree(const TempMachine& m) { m.dir('C', "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEE"); }
const char* const kTooLongForTheCommand = "Path Too Long For The Command - Press A Key";

const char* const kTooManyDirs = "Too Many Directories - Only The First 190 Are Listed";
// More directories than the tree table holds, none of its levels too wide.
void ManyDirs(const TempMachine& m, char drive) {
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 7; ++b) m.dir(drive, "A" + std::to_string(a) + "/B" + std::to_string(b) + "/C/D");
}
// More directories on one level than its list holds (200, and the fixture's
// own of that level): how many were not listed, and that some of them had
// directories below them, unlisted too.
const char* const kWideLevel = "Over 74 On One Level - 127 Directories Not Listed, Nor Those Below Them";
void WideLevel(const TempMachine& m) {
  for (int i = 0; i < 200; ++i) m.dir('C', "MANY/D" + std::to_string(100 + i));
}

std::vector<DialogueCase> cases() {
  std::vector<DialogueCase> v;

  v.push_back({"TreeOfPickedPathEndsByItself",
               "text 6\n" + kPickOld + "snap from_dir\nkey ENTER\nsnap level_bin\nkey ENTER\nsnap level_old\nkey ENTER\n" +
                   kEnd,
               {{"6", "C:\\UTIL\\BIN\\OLD", "A:\\", kSettings}},
               {{"from_dir", 5, 30, "C:"},
                {"from_dir", 6, 30, "UTIL"},
                {"from_dir", 7, 30, "BIN\\OLD"},
                {"from_dir", 12, 24, "Enter From Directory, PGDN or ESC"},
                {"level_bin", 7, 30, "BIN "},
                {"level_bin", 12, 28, "Enter Sub Directory or ESC"},
                {"level_bin", 15, 22, "C:\\UTIL "},
                {"level_old", 7, 30, "OLD "},
                {"level_old", 15, 22, "C:\\UTIL\\BIN "},
                // After the executor the prompt again, the fields blank.
                {"after", 12, 21, kPrompt},
                {"after", 6, 30, "    "}}});

  v.push_back({"CopyToDCreatesTheDirectoriesWithKeys",
               "text 2\n" + kPickOld + kTakeOld +
                   "snap to_drive\ntext d\nkey ENTER\nsnap to_dir\nkey ENTER\nsnap create\ntext y\n"
                   "snap level_bin\nkey ENTER\ntext y\nkey ENTER\ntext Y\nsnap blank_level\nkey ENTER\n" +
                   kEnd,
               {{"2", "C:\\UTIL\\BIN\\OLD\\*.*", "D:\\UTIL\\BIN\\OLD", kSettings}},
               {{"to_drive", 7, 30, "BIN\\OLD "},
                {"to_drive", 9, 30, "A:"},
                {"to_drive", 12, 18, "Enter To Drive Spec., Such As A:, PGDN or ESC"},
                {"to_dir", 9, 30, "D:"},
                {"to_dir", 10, 30, "UTIL "},
                {"to_dir", 11, 30, "BIN\\OLD "},
                {"create", 12, 37, "D:\\UTIL"},
                {"create", 13, 19, "Directory Not Found - Create ?   Y=Yes  N=No"},
                {"level_bin", 11, 30, "BIN "},
                {"level_bin", 15, 22, "D:\\UTIL "},
                {"blank_level", 11, 30, "    "},
                {"blank_level", 15, 22, "D:\\UTIL\\BIN\\OLD "}},
               {"d/UTIL/BIN/OLD"}});

  v.push_back({"CopyToDCreatesTheDirectoriesWithClicks",
               "text 2\n" + kPickOld + kTakeOld +
                   // A click beside the answers asks again; then Y=Yes.
                   "text d\nkey ENTER\nkey ENTER\nclick 13 40\nsnap asked_again\nclick 13 52\n"
                   "key ENTER\nclick 13 56\nkey ENTER\nclick 13 53\nkey ENTER\n" +
                   kEnd,
               {{"2", "C:\\UTIL\\BIN\\OLD\\*.*", "D:\\UTIL\\BIN\\OLD", kSettings}},
               {{"asked_again", 13, 19, "Directory Not Found - Create ?   Y=Yes  N=No"}},
               {"d/UTIL/BIN/OLD"}});

  v.push_back({"CopyToADefaultsToTheRoot",
               "text 2\n" + kPickOld + kTakeOld + "key ENTER\nsnap to_dir\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"2", "C:\\UTIL\\BIN\\OLD\\*.*", "A:\\", kSettings}},
               {{"to_dir", 9, 30, "A:"},
                {"to_dir", 10, 30, "    "},
                {"to_dir", 11, 30, "    "},
                {"to_dir", 12, 25, "Enter To Directory, PGDN or ESC"}}});

  v.push_back({"RestoreOfPickedData",
               "text 1\n" + kPickData +
                   "snap from_drive\nkey ENTER\nsnap question\ntext n\nsnap to_drive\nkey ENTER\nsnap to_dir\n"
                   "key ENTER\nsnap level\nkey ENTER\n" +
                   kEnd,
               {{"1", "A:\\", "C:\\DATA\\*.*", kSettings}},
               {{"from_drive", 5, 30, "A:"},
                {"from_drive", 6, 30, "    "},
                {"from_drive", 9, 30, "C:"},
                {"from_drive", 10, 30, "DATA"},
                {"from_drive", 12, 17, "Enter From Drive Spec., Such As C:, PGDN or ESC"},
                {"question", 29, 13, "Do You Want To Include Sub Directories - ( Y=Yes  N=No )"},
                {"to_drive", 29, 13, "    "},
                {"to_drive", 9, 30, "C:"},
                {"to_dir", 10, 30, "DATA"},
                {"level", 11, 30, "    "},
                {"level", 15, 22, "C:\\DATA "}}});

  v.push_back({"AnotherFromDriveIsScannedAndShown",
               "text 2\nkey ESC\ntext d\nkey ENTER\nsnap d_tree\ntext w\nkey ENTER\nsnap d_dir\nkey ENTER\n"
               "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\n" +
                   kEnd,
               {{"2", "D:\\WORK\\*.*", "A:\\", kSettings}},
               {{"d_tree", 5, 30, "D:"},
                {"d_tree", 15, 76, "  3"},
                {"d_tree", 17, 4, "D:\\"},
                {"d_tree", 18, 4, "D:\\WORK "},
                {"d_tree", 19, 4, "D:\\WORK\\SUB "},
                {"d_tree", 20, 4, "    "},
                {"d_dir", 5, 30, "D:"},
                {"d_dir", 6, 30, "WORK "}}});

  v.push_back({"ChkDskAsksOnlyTheFromDrive",
               "text 7\nsnap from_drive\ntext d\nkey ENTER\n" + kEnd,
               {{"7", "D:", "  \\", kSettings}},
               {{"from_drive", 5, 30, "C:"}, {"from_drive", 17, 4, "    "}, {"after", 12, 21, kPrompt}}});

  v.push_back({"DiskCopyAsksOnlyTheDrives",
               "text 4\nsnap from_drive\ntext b\nkey ENTER\nsnap to_drive\nkey ENTER\n" + kEnd,
               {{"4", "B:\\*.*", "B:\\", kSettings}},
               {{"from_drive", 5, 30, "A:"},
                {"from_drive", 9, 30, "A:"},
                {"from_drive", 17, 4, "    "},
                {"to_drive", 5, 30, "B:"},
                {"to_drive", 9, 30, "B:"},
                {"to_drive", 12, 18, "Enter To Drive Spec., Such As A:, PGDN or ESC"},
                {"after", 12, 21, kPrompt}}});

  // A Copy to the drive in memory that created C:\NEW: the tree is scanned
  // again, and the next picker lists it.
  v.push_back({"CopyCreatingOnTheDriveInMemoryRescans",
               "text 2\n" + kPickOld + kTakeOld +
                   "text c\nkey ENTER\ntext NEW\nkey ENTER\ntext y\nkey ALT-D\nkey ENTER\n"
                   "text 6\nsnap picker\nkey ESC\nkey ESC\nkey ESC\n",
               {{"2", "C:\\UTIL\\BIN\\OLD\\*.*", "C:\\NEW", kSettings}},
               {{"picker", 15, 76, "  7"}, {"picker", 20, 4, "C:\\NEW "}, {"picker", 21, 4, "C:\\UTIL "}},
               {"c/NEW"}});

  // A Copy to another drive that created a directory there leaves the tree alone.
  v.push_back({"CopyCreatingOnAnotherDriveDoesNotRescan",
               "text 2\n" + kPickOld + kTakeOld +
                   "text d\nkey ENTER\ntext NEW\nkey ENTER\ntext y\nkey ALT-D\nkey ENTER\n"
                   "text 6\nsnap picker\nkey ESC\nkey ESC\nkey ESC\n",
               {{"2", "C:\\UTIL\\BIN\\OLD\\*.*", "D:\\NEW", kSettings}},
               {{"picker", 15, 76, "  6"}, {"picker", 20, 4, "C:\\UTIL "}},
               {"d/NEW"}});

  // A source directory created on the from side is on the drive in memory too.
  v.push_back({"TreeCreatingItsSourceRescans",
               "text 6\nkey ESC\nkey ENTER\ntext FRESH\nkey ENTER\nsnap create\ntext y\nkey ENTER\n"
               "text 6\nsnap picker\nkey ESC\nkey ESC\nkey ESC\n",
               {{"6", "C:\\FRESH", "A:\\", kSettings}},
               {{"create", 12, 37, "C:\\FRESH"}, {"picker", 15, 76, "  7"}, {"picker", 20, 4, "C:\\FRESH "}},
               {"c/FRESH"}});

  // An empty A: as target: the mount prompt; ESC on it is ESC on the to-drive,
  // which leads back to the from levels, the from path current.
  v.push_back({"EmptyDisketteAsksToMountIt",
               "text 2\n" + kPickOld + kTakeOld +
                   "key ENTER\nsnap mount\nkey ESC\nsnap back\nkey ESC\nkey ESC\nkey ESC\nsnap prompt\nkey ESC\n",
               {},
               {{"mount", 23, 29, "Mount Diskette In Drive A:"},
                {"mount", 26, 31, "Any Key To Continue"},
                {"back", 12, 28, "Enter Sub Directory or ESC"},
                {"back", 7, 30, "    "},
                {"back", 6, 30, "UTIL"},
                {"back", 15, 22, "C:\\UTIL "},
                {"prompt", 12, 21, kPrompt}},
               {},
               true,
               false});

  // The question: ESC, other keys and clicks beside the answers change nothing.
  v.push_back({"QuestionTakesOnlyYesOrNo",
               "text 5\nkey ESC\nkey ENTER\ntext UTIL\nkey ENTER\nkey ENTER\nsnap question\nkey ESC\ntext x\nkey F1\n"
               "click 29 50\nclick 29 61\nclick 28 57\nclick 29 58 both\nsnap still\nclick 29 57\n" +
                   kEnd,
               {{"5", "C:\\UTIL", "A:\\", "00150Y1Y1411"}},
               {{"question", 29, 13, "Do You Want To Include Sub Directories - ( Y=Yes  N=No )"},
                {"still", 29, 13, "Do You Want To Include Sub Directories - ( Y=Yes  N=No )"}}});

  v.push_back({"QuestionNoByClick",
               "text 0\nkey ESC\nkey ENTER\nkey ENTER\nkey ENTER\nclick 29 64\nsnap to_drive\nkey ENTER\n" + kEnd,
               {{"0", "C:\\*.*", "A:\\", kSettings}},
               {{"to_drive", 29, 13, "    "}, {"to_drive", 12, 18, "Enter To Drive Spec., Such As A:, PGDN or ESC"}}});

  v.push_back({"XcopyWithoutMouseAndWithSubDirectories",
               "text 3\nkey ESC\nkey ENTER\ntext UTIL\nkey ENTER\nkey ENTER\ntext y\nkey ENTER\nkey ENTER\nkey ENTER\n" +
                   kEnd,
               {{"3", "C:\\UTIL\\*.*", "A:\\", "00150N1Y1411"}},
               {{"after", 12, 21, kPrompt}},
               {},
               false});

  // PGDN on the from-drive takes the from side as it stands: straight to the to-drive.
  v.push_back({"PgDnOnTheFromDriveSkipsTheFromSide",
               "text 2\nkey ESC\nkey PGDN\nsnap to_drive\nkey ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"2", "C:\\*.*", "A:\\", kSettings}},
               {{"to_drive", 12, 18, "Enter To Drive Spec., Such As A:, PGDN or ESC"}}});

  // PGDN on the to-drive takes the mirrored to side without asking it.
  v.push_back({"PgDnOnTheToDriveTakesTheDefaults",
               "text 2\n" + kPickOld + kTakeOld + "text d\nkey PGDN\n" + kEnd,
               {{"2", "C:\\UTIL\\BIN\\OLD\\*.*", "D:\\UTIL\\BIN\\OLD", kSettings}},
               {{"after", 12, 21, kPrompt}}});

  // ESC on the to-drive of a Copy: the from levels at row 7, cleared, and the
  // from path current; a level typed then goes below it.
  v.push_back({"EscOnTheToDriveOfACopy",
               "text 2\n" + kPickOld + kTakeOld + "key ESC\nsnap back\ntext BIN\nkey ENTER\nsnap next\nkey ENTER\n"
               "key ENTER\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"2", "C:\\UTIL\\BIN\\*.*", "A:\\", kSettings}},
               {{"back", 12, 28, "Enter Sub Directory or ESC"},
                {"back", 9, 30, "A:"},
                {"back", 6, 30, "UTIL "},
                {"back", 7, 30, "    "},
                {"back", 15, 22, "C:\\UTIL "},
                {"next", 7, 30, "    "},
                {"next", 15, 22, "C:\\UTIL\\BIN "}}});

  // Restore and DiskCopy ask no from directory: ESC on the to-drive goes
  // back to the from-drive.
  v.push_back({"EscOnTheToDriveOfARestore",
               "text 1\nkey ESC\nkey ENTER\ntext n\nkey ESC\nsnap back\nkey ESC\nsnap prompt\nkey ESC\n",
               {},
               {{"back", 12, 17, "Enter From Drive Spec., Such As C:, PGDN or ESC"},
                {"back", 9, 30, "C:"},
                {"prompt", 12, 21, kPrompt}}});
  v.push_back({"EscOnTheToDriveOfADiskCopy",
               "text 4\nkey ENTER\nkey ESC\nsnap back\ntext b\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"4", "B:\\*.*", "B:\\", kSettings}},
               {{"back", 12, 17, "Enter From Drive Spec., Such As C:, PGDN or ESC"}}});

  // ESC in the picker, on the from-directory and on a from level, back to the prompt.
  v.push_back({"EscWalksBackToThePrompt",
               "text 6\n" + kPickOld + "key ENTER\nsnap level\nkey ESC\nsnap from_dir\nkey ESC\nsnap from_drive\n"
               "key ESC\nsnap prompt\nkey ESC\n",
               {},
               {{"level", 12, 28, "Enter Sub Directory or ESC"},
                {"from_dir", 12, 24, "Enter From Directory, PGDN or ESC"},
                {"from_dir", 7, 30, "    "},
                {"from_drive", 12, 17, "Enter From Drive Spec., Such As C:, PGDN or ESC"},
                {"from_drive", 6, 30, "    "},
                {"prompt", 12, 21, kPrompt}}});

  // Both mouse buttons in the picker leave it as ESC does.
  v.push_back({"BothButtonsLeaveThePicker",
               "text 6\nclick 20 5 both\nsnap from_drive\nkey ESC\nsnap prompt\nkey ESC\n",
               {},
               {{"from_drive", 12, 17, "Enter From Drive Spec., Such As C:, PGDN or ESC"},
                {"prompt", 12, 21, kPrompt}}});

  // A click on a name chooses it at once; one beside it is ignored.
  v.push_back({"ClickChoosesAnEntry",
               "text 6\nclick 20 30\nclick 21 8\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\UTIL\\BIN", "A:\\", kSettings}},
               {}});

  // More levels than the level list holds: each is offered in turn.
  v.push_back({"DeepPathOffersEveryLevel",
               "text 6\ntext l\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey DOWN\nkey ENTER\n"
               "key ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nkey ENTER\nsnap l6\nkey ENTER\nsnap l7\nkey ENTER\n" +
                   kEnd,
               {{"6", "C:\\L1\\L2\\L3\\L4\\L5\\L6\\L7", "A:\\", kSettings}},
               {{"l6", 7, 30, "L6 "}, {"l7", 7, 30, "L7 "}, {"l7", 15, 22, "C:\\L1\\L2\\L3\\L4\\L5\\L6 "}},
               {},
               true,
               true,
               [](const TempMachine& m) { m.dir('C', "L1/L2/L3/L4/L5/L6/L7"); }});

  // Levels typed past the six the list holds are taken all the same.
  v.push_back({"TypedLevelsPastTheList",
               "text 6\nkey ESC\nkey ENTER\ntext L1\nkey ENTER\ntext L2\nkey ENTER\ntext L3\nkey ENTER\ntext L4\nkey ENTER\n"
               "text L5\nkey ENTER\ntext L6\nkey ENTER\ntext L7\nkey ENTER\ntext L8\nkey ENTER\nsnap past\nkey ENTER\n" +
                   kEnd,
               {{"6", "C:\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8", "A:\\", kSettings}},
               {{"past", 7, 30, "    "}, {"past", 15, 22, "C:\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8 "}},
               {},
               true,
               true,
               [](const TempMachine& m) { m.dir('C', "L1/L2/L3/L4/L5/L6/L7/L8"); }});

  // The chain of the from side stands on row 7, however short.
  v.push_back({"ShortChainShownAtTheEndOfTheSide",
               "text 2\nkey ESC\nkey ENTER\ntext DATA\nkey ENTER\ntext Q\nkey ENTER\nkey ENTER\nsnap to_drive\n"
               "key ESC\nkey ESC\nkey ESC\nkey ESC\nkey ESC\n",
               {},
               {{"to_drive", 6, 30, "DATA "}, {"to_drive", 7, 30, "Q "}},
               {},
               true,
               true,
               [](const TempMachine& m) { m.dir('C', "DATA/Q"); }});

  // AB{ beside AB: the picker shows it, and it is passed, by its own name.
  v.push_back({"BraceEndingANameIsKept",
               "text 6\ntext a\nsnap picker\nkey DOWN\nkey ENTER\nsnap from_dir\nkey ENTER\nkey ENTER\n" + kEnd,
               {{"6", "C:\\AB{", "A:\\", kSettings}},
               {{"picker", 17, 4, "C:\\AB"}, {"picker", 18, 4, "C:\\AB{ "}, {"from_dir", 6, 30, "AB{ "}},
               {},
               true,
               true,
               [](const TempMachine& m) {
                 m.dir('C', "AB");
                 m.dir('C', "AB{");
               }});

  // A chain longer than the value's 30 cells stands on row 7 up to the legend,
  // and ESC on the to-drive takes all of it away.
  v.push_back({"LongChainErasedOnEscAtTheToDrive",
               "text 2\nkey ESC\nkey ENTER\ntext DATA\nkey ENTER\ntext LEVELAAA\nkey ENTER\ntext LEVELBBB\nkey ENTER\n"
               "text LEVELCCC\nkey ENTER\ntext LEVELDDD\nkey ENTER\nkey ENTER\nsnap to_drive\nkey ESC\nsnap back\n"
               "key ESC\nkey ESC\nkey ESC\nkey ESC\n",
               {},
               {{"to_drive", 7, 30, "LEVELAAA\\LEVELBBB\\LEVELCCC\\LEVEL"},
                {"back", 7, 30, "                                "},
                {"back", 7, 63, "3 = Xcopy"}},
               {},
               true,
               true,
               [](const TempMachine& m) { m.dir('C', "DATA/LEVELAAA/LEVELBBB/LEVELCCC/LEVELDDD"); }});

  // A level that would make the command's source or target too long is
  // refused before it is looked for: no create question, nothing made, and
  // the level is asked again, still in its field. The key after the message
  // ("y") answers nothing.
  v.push_back({"FromLevelTooLongForTheCommandIsNotCreated",
               "text 2\nkey ESC\nkey ENTER\ntext AAAAAAAA\nkey ENTER\n" + kDeepLevels +
                   "text NEWL\nkey ENTER\nsnap refused\ntext y\nsnap again\nkey ALT-D\nkey ENTER\nkey ENTER\n"
                   "key ENTER\nkey ENTER\n" + kEnd,
               {{"2", std::string(kDeepPath) + "\\*.*", "A:\\", kSettings}},
               {{"refused", 13, 19, kTooLongForTheCommand},
                {"again", 12, 28, "Enter Sub Directory or ESC"},
                {"again", 13, 13, "                                                      "},
                {"again", 7, 30, "NEWL "}},
               {},
               true,
               true,
               DeepTree,
               {"c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEE/NEWL"}});
  v.push_back({"ToLevelTooLongForTheCommandIsNotCreated",
               "text 1\nkey ESC\nkey ENTER\ntext n\nkey ENTER\ntext AAAAAAAA\nkey ENTER\n" + kDeepLevels +
                   "text NEWL\nkey ENTER\nsnap refused\ntext y\nsnap again\nkey ALT-D\nkey ENTER\n" + kEnd,
               {{"1", "A:\\", std::string(kDeepPath) + "\\*.*", kSettings}},
               {{"refused", 13, 19, kTooLongForTheCommand},
                {"again", 12, 28, "Enter Sub Directory or ESC"},
                {"again", 11, 30, "NEWL "}},
               {},
               true,
               true,
               DeepTree,
               {"c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEE/NEWL"}});

  // A: without its diskette, taken after the two mount prompts: its tree is
  // its root alone, and choosing it says the drive is not ready rather than
  // offering to create the root; the field is asked again.
  v.push_back({"RootOfADriveNotReadyIsNotOfferedForCreation",
               "text 2\nkey ESC\ntext a\nkey ENTER\nkey SPACE\nkey SPACE\nsnap picker\nkey ENTER\nkey ENTER\n"
               "snap said\nkey SPACE\nsnap again\nkey ESC\nkey ESC\nkey ESC\n",
               {},
               {{"picker", 17, 4, "A:\\"},
                {"said", 12, 39, "A:\\"},
                {"said", 13, 26, "Drive Not Ready - Press A Key"},
                {"again", 12, 24, "Enter From Directory, PGDN or ESC"},
                {"again", 13, 13, "                                                      "}},
               {},
               true,
               false});

  // A tree bigger than the table: the picker lists only part of it, and the
  // prompt's status row says so while that tree is in memory, whether it is
  // the start drive's or another drive's scanned in the dialogue.
  v.push_back({"TooManyDirectoriesAreSaidAtThePrompt",
               "snap prompt\nkey ESC\n",
               {},
               {{"prompt", 29, 19, kTooManyDirs}},
               {},
               true,
               true,
               [](const TempMachine& m) { ManyDirs(m, 'C'); }});
  v.push_back({"AWideLevelIsSaidForWhatItLeftOut",
               "snap prompt\nkey ESC\n",
               {},
               {{"prompt", 29, 5, kWideLevel}},
               {},
               true,
               true,
               WideLevel});
  v.push_back({"TooManyDirectoriesOfAnotherDriveAreSaid",
               "snap prompt\ntext 2\nkey ESC\ntext d\nkey ENTER\nkey ESC\nkey ESC\nsnap back\nkey ESC\n",
               {},
               {{"prompt", 29, 19, "                                                    "},
                {"back", 29, 19, kTooManyDirs}},
               {},
               true,
               true,
               [](const TempMachine& m) { ManyDirs(m, 'D'); }});

  // Keys that mean nothing in a drive field: it is edited again.
  v.push_back({"DriveFieldTakesAnyKey",
               "text 7\ntext 5\nkey ENTER\nkey F1\nkey INS\nkey DEL\nkey ENTER\ntext .\nkey ENTER\ntext d\nkey ENTER\n" +
                   kEnd,
               {{"7", "D:", "  \\", kSettings}},
               {}});

  return v;
}

class DialogueTest : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueTest, ArgumentsScreensAndDirectories) {
  const DialogueCase& c = GetParam();
  TempMachine m({{'C', ""}, {'D', ""}, {'A', "1.44M", c.diskette_a}, {'B', "720K"}});
  install_interpreter(m);
  m.dir('C', "UTIL/BIN/OLD");
  m.dir('C', "DATA");
  m.dir('D', "WORK/SUB");
  if (c.setup) c.setup(m);
  fs::copy_file(QX_FAKE_EXEC, m.host('C', "QXEXEC.EXE"));
  fs::permissions(m.host('C', "QXEXEC.EXE"), fs::perms::owner_all, fs::perm_options::add);
  const fs::path log = m.root('C').parent_path() / "exec.log";

  HeadlessOptions o;
  o.mouse = c.mouse;
  o.cwd = m.root('C');
  o.env["QX_DRIVES"] = m.drives_value();
  o.env["COMSPEC"] = "C:\\DOS\\COMMAND.COM";
  o.env["QX_FAKE_EXEC_LOG"] = log.string();
  HeadlessResult r = run_headless({QX_QXMENU}, c.script, o);

  EXPECT_EQ(r.status, 0) << r.output;
  const std::vector<Args> got = read_runs(log);
  EXPECT_EQ(got, c.runs) << show(got);
  for (const ScreenCheck& sc : c.screens) {
    ASSERT_FALSE(r.screen(sc.snap).empty()) << "no screen " << sc.snap << "\n" << r.output;
    const std::string want = sc.text;
    EXPECT_EQ(r.text(sc.snap, sc.row, sc.col, static_cast<int>(want.size())), want)
        << sc.snap << " row " << sc.row << " col " << sc.col << "\n"
        << r.screen(sc.snap);
  }
  for (const std::string& d : c.made) {
    const fs::path p = m.root('C').parent_path() / d;
    EXPECT_TRUE(fs::is_directory(p)) << p;
  }
  for (const std::string& d : c.absent) {
    const fs::path p = m.root('C').parent_path() / d;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogueTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<DialogueCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace qx::test::menu
