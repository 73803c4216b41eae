// A library that the stand-in variant "needs-missing-part" imports and that the tests leave out,
// so that AduHid.DLL is there but cannot be loaded.
extern "C" __declspec(dllexport) int AduHidPartVersion() { return 1; }
