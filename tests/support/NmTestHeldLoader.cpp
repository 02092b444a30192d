#include "NmTestHeldLoader.h"

#include "NmASyncLoad.h"
#include "NmMemory.h"

#include <windows.h>

#include <atomic>

namespace NimbalTest {

namespace {

// Rounds of serving the loaders (a millisecond's sleep each) for the thread to take the request:
// far beyond what waking a thread takes on a loaded machine.
constexpr int kStartRounds = 30000;

std::atomic<int> Started{0}, Released{0};

void HoldProcess(Nimbal::ASYNC_REQUEST *)
{
    Started = 1;
    while (!Released)
        Sleep(1);
}

}  // namespace

HeldLoader::HeldLoader()
{
    Started = 0;
    Released = 0;
    Nimbal::ASYNC_REQUEST *request = Nimbal::ASyncLoad_AllocRequest(0);
    if (request == nullptr)
        return;
    request->Process = HoldProcess;
    if (Nimbal::ASyncLoad_Enqueue(request) != 0) {
        NM_FREE(request);
        return;
    }
    for (int round = 0; round < kStartRounds && !Started; round++) {
        Nimbal::ASyncLoad_ServeMainThreadCalls();
        Sleep(1);
    }
}

HeldLoader::~HeldLoader()
{
    Released = 1;
}

bool HeldLoader::Holding() const
{
    return Started != 0;
}

}  // namespace NimbalTest
