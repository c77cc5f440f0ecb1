// The checks a child runs, grouped by what they drive. Each group runs its checks
// through a CheckRunner, which honours --skip and --only and records every outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Child.h"
#include "Library.h"

namespace kvxhost::validate {

class GuiHost;

class CheckRunner {
public:
    CheckRunner(int resultFd, std::string moduleId, const ChildSettings& settings);

    // Runs fn unless the check is filtered out; writes BEGIN and RESULT lines. An
    // exception out of fn fails the check with its text.
    void run(const std::string& check, const std::function<void(Check&)>& fn);
    // Runs fn whatever --only and --skip say, for what every other check needs (loading
    // the library): its failure is reported all the same, its pass as skipped when the
    // filters left it out.
    void runAlways(const std::string& check, const std::function<void(Check&)>& fn);
    // Writes a coarse context line (for hangs) and sets the fine context.
    void at(const std::string& where);
    // Reports a group of checks as skipped in one line (e.g. "processor/*").
    void skipGroup(const std::string& group, const std::string& reason);
    void done();

    int strictness() const { return settings_.strictness; }
    double budgetNsPerSample() const { return settings_.budgetNsPerSample; }
    uint64_t seed() const { return seed_; }

private:
    void write(const std::string& line);
    bool wanted(const std::string& check) const;
    void runChecked(const std::string& check, const std::function<void(Check&)>& fn, bool filteredOut);

    int fd_;
    std::string moduleId_;
    const ChildSettings& settings_;
    uint64_t seed_;
};

// Every check, in the order a run makes them, with what it looks at: for --list, and to
// tell a --skip or --only pattern that names nothing. A new check is listed here too.
struct CheckInfo {
    const char* name;
    const char* what;
};
const std::vector<CheckInfo>& checkList();

// The library as a whole: loading, the factory's rules, describeSdk, unknown IDs.
void runLibraryChecks(CheckRunner& runner, const std::string& path);

// One module: registration of its kinds, then each side's checks.
// Answers the described kinds that could be created (the others' checks cannot run).
std::vector<int32_t> runRegistrationChecks(CheckRunner& runner, Library& library, const ModuleDescription& module);
void runProcessorChecks(CheckRunner& runner, Library& library, const ModuleDescription& module);
void runGuiChecks(CheckRunner& runner, Library& library, const ModuleDescription& module, int32_t kind);
// A kind-2 GUI that draws (answers the graphics identifiers), through the recording
// graphics services; one skipped group for a GUI that does not draw.
void runGraphicsChecks(CheckRunner& runner, Library& library, const ModuleDescription& module);
// The processor on an audio thread of its own while the GUI side is flooded on this one;
// creatable is what runRegistrationChecks answered.
void runConcurrencyCheck(CheckRunner& runner, Library& library, const ModuleDescription& module,
                         const std::vector<int32_t>& creatable);

// Helpers shared by the groups.
std::string guidText(const gmpi::MpGuid& id);
std::string quoted(const std::string& text);
// A new GUI host for one instance of the module, kept until the process ends: a GUI
// that calls its host late must find it.
GuiHost& newGuiHost(const ModuleDescription& module);

}  // namespace kvxhost::validate

namespace kvxhost::validate {

struct FaceRule {
    gmpi::MpGuid id;
    const char* name;
};

// queryInterface and reference counting rules on a fresh instance (count 1, which the
// caller still owns afterwards): the required faces are answered, every answered face
// adds one reference and leads back to the same IMpUnknown, the refused identifiers
// (and near misses of every face) are refused with a null out-pointer, and addRef and
// release answer the count after the change.
void checkInterfaces(Check& check, gmpi::IMpUnknown* instance, const std::vector<FaceRule>& required,
                     const std::vector<FaceRule>& optional, const std::vector<FaceRule>& refused);

// A GUID no library implements: the given one with its last byte changed.
gmpi::MpGuid nearMiss(const gmpi::MpGuid& id);

}  // namespace kvxhost::validate
