// The PEI core model: what it accepts, refuses, and in which order it calls back into
// module code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardFixture.h"

namespace {

// These two GUIDs exist only to install and be notified about; the tests give them no other
// meaning.
constexpr EFI_GUID kPpiA = {0xA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kPpiB = {0xB, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// Each callback appends "<name>:<int the PPI points at>", which records both the order of calls
// and which PPI each one saw.
std::vector<std::string> gCalls;

EFI_STATUS EFIAPI FirstNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *ppi) {
  gCalls.push_back("first:" + std::to_string(*static_cast<int *>(ppi)));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SecondNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *ppi) {
  gCalls.push_back("second:" + std::to_string(*static_cast<int *>(ppi)));
  return EFI_SUCCESS;
}

TEST(PeiCoreModel, NotificationsRunInRegistrationOrderAlsoForEarlierPpis) {
  board::Board board;
  gCalls.clear();
  int early = 1;
  int late = 2;
  EFI_PEI_PPI_DESCRIPTOR earlyPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                     const_cast<EFI_GUID *>(&kPpiA), &early};
  // PPI A is installed before any notification for it is registered.
  ASSERT_EQ(board.Pei().InstallPpi(board::AddressOf(&earlyPpi)), EFI_SUCCESS);

  // The list names B first, and the second entry ends it with the terminate flag.
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, const_cast<EFI_GUID *>(&kPpiB), SecondNotify},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
       const_cast<EFI_GUID *>(&kPpiA), FirstNotify},
  };
  // These are the PEI services as module code calls them, through the double pointer.
  const EFI_PEI_SERVICES **services = NativePeiServices(board);
  ASSERT_EQ((*services)->NotifyPpi(services, notifies), EFI_SUCCESS);
  // A is already installed, so registering runs FirstNotify at once, while B is still absent.
  EXPECT_EQ(gCalls, std::vector<std::string>{"first:1"}) << "the PPI installed before is notified at once";

  EFI_PEI_PPI_DESCRIPTOR latePpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                    const_cast<EFI_GUID *>(&kPpiB), &late};
  // Installing B through the module-facing service runs the notification registered earlier for
  // it.
  ASSERT_EQ((*services)->InstallPpi(services, &latePpi), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first:1", "second:2"}));

  // A list whose entry is not a PPI installs nothing.
  EFI_PEI_PPI_DESCRIPTOR bad[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&kPpiB), &late},
      {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kPpiB), &late}};
  // The second entry lacks the PPI flag, so the whole list is refused, and its valid first entry
  // is not installed either.
  EXPECT_EQ(board.Pei().InstallPpi(board::AddressOf(bad)), EFI_INVALID_PARAMETER);
  uint64_t ppi = 0;
  EXPECT_EQ(board.Pei().LocatePpi(kPpiB, 1, nullptr, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(board.Pei().LocatePpi(kPpiB, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, board::AddressOf(&late));
  // The refused list triggered no notification.
  EXPECT_EQ(gCalls.size(), 2u);
}

// Calling a service the board model does not supply throws a BoardFault instead of running module
// code.
TEST(PeiCoreModel, UnprovidedServiceIsABoardFaultNamingIt) {
  board::Board board;
  const EFI_PEI_SERVICES **services = NativePeiServices(board);
  try {
    (*services)->GetBootMode();
    FAIL() << "no fault";
  } catch (const board::BoardFault &fault) {
    EXPECT_STREQ(fault.what(), "module called a PEI service the board does not provide");
  }
}

} // namespace
