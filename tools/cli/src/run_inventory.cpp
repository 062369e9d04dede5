#include "run_inventory.h"

#include <cstdlib>
#include <iostream>

namespace ostrabel::cli {
namespace {

inventory::Recorder& TheRecorder() {
    static inventory::Recorder recorder;
    return recorder;
}

void TellFault(const inventory::StoreError& error) {
    std::cout << std::flush;
    std::cerr << "ostrabel: inventory: " << error.what() << "\n";
}

}  // namespace

inventory::StoreChoice InventoryChoice(const Invocation& invocation, std::string& why) {
    const char* environment = std::getenv("OSTRABEL_INVENTORY");
    return inventory::ChooseStore(invocation.noInventory, invocation.inventoryPath,
                                  environment != nullptr ? environment : "", why);
}

void OpenRunInventory(const Invocation& invocation, const std::vector<std::string>& arguments) {
    std::string why;
    const inventory::StoreChoice choice = InventoryChoice(invocation, why);
    if (choice.path.empty()) {
        if (!why.empty()) {
            std::cerr << "ostrabel: inventory: " << why << "; nothing is recorded (--inventory FILE names one)\n";
        }
        return;
    }
    TheRecorder() = inventory::Recorder(choice, TellFault);
    TheRecorder().beginRun(invocation.subcommand, arguments);
}

inventory::Recorder& RunInventory() { return TheRecorder(); }

int EndRunInventory(int exitCode) {
    TheRecorder().endRun(exitCode);
    return exitCode;
}

}  // namespace ostrabel::cli
