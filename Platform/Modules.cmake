# The platform's modules: one line each, read by the build (the module folders and the
# flash base each pre-memory image is linked at), by the image check and, through the
# generated header PlatformModules.h, by the boot sequencer's callers: the campaign,
# the benchmark and the tests. Adding or reordering a module is a line here (and its
# folder in Platform/).
#
#   fw_platform_module(<Module> pre-memory <flash base> FILE <guid> [DEPENDS <GUIDs>])
#                                                  PE32 for IA32, executes in place
#   fw_platform_module(<Module> boot-services FILE <guid> [DEPENDS <GUIDs>])
#                                                  PE32+ for X64, relocatable
#
# Within a phase the order of the lines is the order of dispatch (the drivers are
# loaded into their slots in this order too) and of the files in the phase's volume.
# FILE is the GUID that names the module's firmware file (the module's own caller id);
# DEPENDS names, as Include/ does, the PPIs (before memory) or protocols (boot services)
# the module's entry point needs installed: its dependency expression (none: TRUE).

# Where each pre-memory image sits in flash: it is linked to run at this address and
# nowhere else (no relocations), so the flash layout of a board must place it there.
fw_platform_module(RebootLoopPei pre-memory 0xFFE80000 FILE FC00558C-3554-4033-99FF-09949A1687A8)
fw_platform_module(BmcBoardTag pre-memory 0xFFE90000 FILE 9B8251B2-4DFE-429A-9B51-3B3E9EF76551
  DEPENDS gIpmiTransportPpiGuid)
fw_platform_module(SioPolicyDxe boot-services FILE 4143C17D-54BC-4903-9958-2454216BB21E
  DEPENDS gEfiCpuIo2ProtocolGuid gPlatformInfoProtocolGuid)
fw_platform_module(RebootLoopDxe boot-services FILE 3478A87E-27A3-4FAF-BEEE-AA92874AFCA5)

# The flash: 2 MiB at the top of the 4 GiB address space, as x86 flash maps; erased
# (0xFF) wherever no volume lies. The pre-memory volume holds the pre-memory images at
# their flash bases; the boot-services volume the drivers, which the core loads from it.
fw_flash(0xFFE00000 0x200000)
fw_flash_volume(BootServices boot-services 0xFFE00000 0x40000 NAME 7C1B95E4-3A52-4C0E-8D6B-2E49F5A81C03)
fw_flash_volume(PreMemory pre-memory 0xFFE70000 0x30000 NAME 5A2D80C1-9F47-4B3E-A1D6-7E0C34B9F218)
# The top 64 KiB: the volume top file and its reset vector. This board starts its
# pre-memory core itself, so the vector only halts a processor that would start there.
fw_flash_boot_block(0xFFFF0000 0x10000 NAME 2E6B9C14-57D3-4A08-B1F2-6C4D80E39A57)
