// A stand-in for the Live2D Cubism Core library: every export its .def file names is this one
// function, which nothing calls (the engine only resolves the entry points).
extern "C" __attribute__((used)) int FakeCoreEntry()
{
    return 0;
}
