// The ASIO driver interface, as far as the engine uses it: the driver object's methods in slot
// order, the buffer, channel and callback records, the sample types and the results. Neither
// the cross headers nor the platform declare it; this follows the interface's published
// description. On 64-bit Windows `long` is 32 bits, as the drivers expect.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace Nimbal {

using ASIOBool = long;
using ASIOError = long;
using ASIOSampleRate = double;
using ASIOSampleType = long;

// Results.
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Sample types (the values index the engine's sample-type table).
enum : ASIOSampleType {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
};

struct ASIOSamples
{
    unsigned long hi, lo;
};

struct ASIOTimeStamp
{
    unsigned long hi, lo;
};

struct ASIOClockSource
{
    long index;
    long associatedChannel;
    long associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo
{
    long channel;
    ASIOBool isInput;
    ASIOBool isActive;
    long channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo
{
    ASIOBool isInput;
    long channelNum;
    void *buffers[2];  // the two halves the driver alternates between
};

struct ASIOTime;

struct ASIOCallbacks
{
    void (*bufferSwitch)(long doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    long (*asioMessage)(long selector, long value, void *message, double *opt);
    ASIOTime *(*bufferSwitchTimeInfo)(ASIOTime *params, long doubleBufferIndex, ASIOBool directProcess);
};

// The driver object; its class id is also the interface id it is created with.
struct IASIO : public IUnknown
{
    virtual ASIOBool STDMETHODCALLTYPE init(void *sysHandle) = 0;
    virtual void STDMETHODCALLTYPE getDriverName(char *name) = 0;
    virtual long STDMETHODCALLTYPE getDriverVersion() = 0;
    virtual void STDMETHODCALLTYPE getErrorMessage(char *text) = 0;
    virtual ASIOError STDMETHODCALLTYPE start() = 0;
    virtual ASIOError STDMETHODCALLTYPE stop() = 0;
    virtual ASIOError STDMETHODCALLTYPE getChannels(long *inputs, long *outputs) = 0;
    virtual ASIOError STDMETHODCALLTYPE getLatencies(long *input, long *output) = 0;
    virtual ASIOError STDMETHODCALLTYPE getBufferSize(long *minimum, long *maximum, long *preferred,
                                                      long *granularity) = 0;
    virtual ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate *rate) = 0;
    virtual ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource *clocks, long *count) = 0;
    virtual ASIOError STDMETHODCALLTYPE setClockSource(long reference) = 0;
    virtual ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples *position, ASIOTimeStamp *stamp) = 0;
    virtual ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo *info) = 0;
    virtual ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo *infos, long channels, long bufferSize,
                                                      ASIOCallbacks *callbacks) = 0;
    virtual ASIOError STDMETHODCALLTYPE disposeBuffers() = 0;
    virtual ASIOError STDMETHODCALLTYPE controlPanel() = 0;
    virtual ASIOError STDMETHODCALLTYPE future(long selector, void *opt) = 0;
    virtual ASIOError STDMETHODCALLTYPE outputReady() = 0;
};

// One row of the engine's sample-type table.
struct SOUND_ASIO_SAMPLE_TYPE
{
    const wchar_t *Name;  // null: no such type
    int ContainerBits;
    int ValidBits;
    int IsFloat;
    int BigEndian;
};

constexpr int kSoundAsioSampleTypeCount = 34;
// The row of a sample type, or null for a number outside the table or an empty row.
const SOUND_ASIO_SAMPLE_TYPE *Asio_GetSampleType(ASIOSampleType type);

constexpr int kSoundAsioMaxDrivers = 32;

// The driver callbacks (the message callback only answers 0; no time-info callback is given).
void Asio_BufferSwitch_Win(long half, ASIOBool directProcess);
void Asio_SampleRateChanged_Win(ASIOSampleRate rate);

}  // namespace Nimbal
