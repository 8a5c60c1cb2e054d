# The platform's modules: one line each, read by the build (the module folders and the
# flash base each pre-memory image is linked at), by the image check and, through the
# generated header PlatformModules.h, by the boot sequencer's callers: the campaign,
# the benchmark and the tests. Adding or reordering a module is a line here (and its
# folder in Platform/).
#
#   fw_platform_module(<Module> pre-memory <flash base>)   PE32 for IA32, executes in place
#   fw_platform_module(<Module> boot-services)             PE32+ for X64, relocatable
#
# Within a phase the order of the lines is the order of dispatch (the drivers are
# loaded into their slots in this order too).

# Where each pre-memory image sits in flash: it is linked to run at this address and
# nowhere else (no relocations), so the flash layout of a board must place it there.
fw_platform_module(RebootLoopPei pre-memory 0xFFE80000)
fw_platform_module(BmcBoardTag pre-memory 0xFFE90000)
fw_platform_module(SioPolicyDxe boot-services)
fw_platform_module(RebootLoopDxe boot-services)
