// rangesim: a stand-in for the range sensor on loopback. Accepts one client
// at a time, answers the ROI command with 4 bytes, streams frames after the
// start command, stops on "join" and closes on "disconnect".
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/socket_layer.h"
#include "cli/command_line.h"
#include "record/record_reader.h"
#include "simulator/scene.h"

namespace {

const int kCommandLength = 50;
const int kBlockBytes = kSceneWidth * kSceneHeight * 2;
const int kFrameBytes = 2 * kBlockBytes + 3;
const char *const kKnownCommands[] = {"roi 0 0 3", "getDistanceAndAmplitudeSorted", "join", "disconnect"};

struct Options {
  std::string address = "127.0.0.1";
  int port = 50660;
  double fps = 20;
  long frames = -1;       // stop sending after this many, keep the link
  long closeAfter = -1;   // close after this many whole frames
  long dropEvery = 0;     // leave out every Nth frame of the schedule (0: none)
  long resetAfter = -1;   // reset the link after this many whole frames
  bool closeMidBlock = false;
  bool stall = false;
  int chunk = 0;          // deliver frames in pieces of this many bytes
  bool noRoiReply = false;
  int roiReplyDelayMs = 0;
  bool resetOnAccept = false;
  bool staticScene = false;
  double noise = 0;       // standard deviation of Gaussian temporal noise on the distances
  double dropout = -1;    // share of pixels without distance in each frame; -1: the scene's own
  bool hole = false;
  bool once = false;
  std::string replay;     // record file to stream instead of the scene
  bool loop = false;
};

Options options;

void usage() {
  printf(
      "Usage: rangesim [options]\n"
      "Serves the sensor's TCP exchange on loopback, one client at a time.\n"
      "  --port N             port to listen on (default 50660)\n"
      "  --address A          address to listen on (default 127.0.0.1)\n"
      "  --fps N              frames per second while streaming (default 20)\n"
      "  --frames N           stop sending after N frames but keep the link open\n"
      "  --close-after N      close the link after N whole frames\n"
      "  --reset-after N      reset the link after N whole frames\n"
      "  --close-mid-block    close the link in the middle of the first distance block\n"
      "  --drop-every N       leave out every Nth frame of the schedule, as a link that loses frames\n"
      "  --stall              answer the ROI command, then send nothing\n"
      "  --chunk BYTES        deliver frames in pieces of BYTES bytes\n"
      "  --no-roi-reply       do not answer the ROI command\n"
      "  --roi-reply-delay MS answer the ROI command after MS milliseconds\n"
      "  --reset-on-accept    reset every connection as soon as it is accepted\n"
      "  --static             send the first frame of the scene over and over\n"
      "  --noise SIGMA        add Gaussian temporal noise of standard deviation SIGMA to every distance\n"
      "  --dropout P          each pixel of each frame has no distance with probability P (0 to 1),\n"
      "                       instead of the scene's own pattern of missing distances\n"
      "  --hole               no distance in the middle of the image, around the optical axis\n"
      "  --once               exit when the first client has gone\n"
      "  --replay FILE        stream the frames of a record file instead of the scene\n"
      "  --loop               with --replay, start again after the last frame\n"
      "  -h, --help           this text\n"
      "  --version            the version\n");
}

// Everything is checked before anything is started.
void parseOptions(int argc, char **argv) {
  CommandLine line = {"rangesim", argc, argv};
  const long kMaxCount = 2147483647;
  while (const char *argument = nextArgument(line)) {
    const std::string arg = argument;
    auto count = [&](const char *name) { return wholeNumber(line, name, optionValue(line, name), 0, kMaxCount); };
    if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--port") options.port = (int)wholeNumber(line, "--port", optionValue(line, "--port"), 1, 65535);
    else if (arg == "--address") options.address = optionValue(line, "--address");
    else if (arg == "--fps") options.fps = positiveNumber(line, "--fps", optionValue(line, "--fps"));
    else if (arg == "--frames") options.frames = count("--frames");
    else if (arg == "--close-after") options.closeAfter = count("--close-after");
    else if (arg == "--drop-every") options.dropEvery = wholeNumber(line, "--drop-every", optionValue(line, "--drop-every"), 2, kMaxCount);
    else if (arg == "--reset-after") options.resetAfter = count("--reset-after");
    else if (arg == "--close-mid-block") options.closeMidBlock = true;
    else if (arg == "--stall") options.stall = true;
    else if (arg == "--chunk") options.chunk = (int)wholeNumber(line, "--chunk", optionValue(line, "--chunk"), 0, kFrameBytes);
    else if (arg == "--no-roi-reply") options.noRoiReply = true;
    else if (arg == "--roi-reply-delay") options.roiReplyDelayMs = (int)wholeNumber(line, "--roi-reply-delay", optionValue(line, "--roi-reply-delay"), 0, 3600000);
    else if (arg == "--reset-on-accept") options.resetOnAccept = true;
    else if (arg == "--static") options.staticScene = true;
    else if (arg == "--noise") options.noise = positiveNumber(line, "--noise", optionValue(line, "--noise"));
    else if (arg == "--dropout") options.dropout = shareOf(line, "--dropout", optionValue(line, "--dropout"));
    else if (arg == "--hole") options.hole = true;
    else if (arg == "--once") options.once = true;
    else if (arg == "--replay") options.replay = optionValue(line, "--replay");
    else if (arg == "--loop") options.loop = true;
    else usageError(line, "unknown option '%s'", arg.c_str());
  }
  if (inet_addr(options.address.c_str()) == INADDR_NONE && options.address != "255.255.255.255")
    usageError(line, "--address takes a dotted IPv4 address, not '%s'", options.address.c_str());
}

void log(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
void log(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // One write a line, flushed at once: the log is read line by line from a pipe.
  printf("rangesim: %s\n", line);
  fflush(stdout);
}

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sends all bytes, waiting while the send queue is full.
bool sendBytes(SOCKET client, const unsigned char *data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    const int n = sendNow(client, (const char *)data + sent, (int)(length - sent));
    if (n < 0) {
      log("send failed: %s", socketErrorText(WSAGetLastError()));
      return false;
    }
    sent += (size_t)n;
    if (n == 0) {
      bool readable, writable;
      waitReady(client, true, 100, &readable, &writable);
    }
  }
  return true;
}

// --replay streams the record file frame by frame, as the other tools read
// it: the memory it takes is the same for a short and a very long file.
struct Replay {
  FILE *file = nullptr;
  RecordReader reader;
  long frames = 0;  // whole frames before the end or the first fault
} replay;

bool startReplayAtFirstFrame() {
  if (replay.file != nullptr) fclose(replay.file);
  replay.file = openFile(options.replay.c_str(), "rb");
  if (replay.file == nullptr) return false;
  replay.reader = openRecordFile(replay.file);
  return true;
}

// One pass over the file: how many whole frames it holds, and where its
// damage is.
bool loadReplay() {
  if (!startReplayAtFirstFrame()) {
    fprintf(stderr, "rangesim: cannot open %s: %s\n", options.replay.c_str(), std::strerror(errno));
    return false;
  }
  static RecordFrame record;
  while (readRecordFrame(replay.reader, record)) replay.frames++;
  if (!replay.reader.readError.empty()) {
    fprintf(stderr, "rangesim: cannot read %s: %s\n", options.replay.c_str(), replay.reader.readError.c_str());
    return false;
  }
  if (!replay.reader.error.empty())
    fprintf(stderr, "rangesim: %s:%ld: %s; replaying the %ld whole frames before it\n", options.replay.c_str(),
            replay.reader.errorLine, replay.reader.error.c_str(), replay.frames);
  if (replay.frames == 0) {
    fprintf(stderr, "rangesim: %s holds no whole frame\n", options.replay.c_str());
    return false;
  }
  log("replaying %ld frames of %s%s", replay.frames, options.replay.c_str(), options.loop ? " in a loop" : "");
  return startReplayAtFirstFrame();
}

// Frame `index` of a client's stream: the file's frames in order, from the
// first again after the last; each section un-mirrored back into the order
// the sensor sends, a zero trailer.
bool nextReplayFrame(long index, std::vector<unsigned char> &frame) {
  static RecordFrame record;
  if (index % replay.frames == 0 && !startReplayAtFirstFrame()) return false;
  if (!readRecordFrame(replay.reader, record)) return false;
  static uint16_t distance[kSceneWidth * kSceneHeight], amplitude[kSceneWidth * kSceneHeight];
  for (int r = 0; r < kSceneHeight; r++)
    for (int k = 0; k < kSceneWidth; k++) {
      distance[r * kSceneWidth + k] = record.raw[r][kSceneWidth - 1 - k];
      amplitude[r * kSceneWidth + k] = record.amplitude[r][kSceneWidth - 1 - k];
    }
  std::fill(frame.begin(), frame.end(), 0);
  packBlock(distance, frame.data());
  packBlock(amplitude, frame.data() + kBlockBytes);
  return true;
}

// How many frames a client gets at most; -1 for no end.
long frameLimit() {
  if (!options.replay.empty() && !options.loop) {
    const long available = replay.frames;
    return options.frames < 0 ? available : std::min(options.frames, available);
  }
  return options.frames;
}

// Known noise and a known share of missing distances, to check what a
// report measures; a fixed seed, so runs repeat.
void addNoiseAndDropouts(uint16_t *distance) {
  static std::mt19937 random(20261212);
  std::normal_distribution<double> gaussian(0.0, options.noise > 0 ? options.noise : 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < kSceneWidth * kSceneHeight; i++) {
    if (options.noise > 0 && distance[i] != 0) {
      const double noisy = std::round(distance[i] + gaussian(random));
      distance[i] = (uint16_t)std::min(65535.0, std::max(1.0, noisy));
    }
    if (options.dropout > 0 && uniform(random) < options.dropout) distance[i] = 0;
  }
}

void buildFrame(long index, std::vector<unsigned char> &frame) {
  if (!options.replay.empty()) {
    // The file was whole when counted; one that changes meanwhile sends zeros.
    if (!nextReplayFrame(index, frame)) std::fill(frame.begin(), frame.end(), 0);
    return;
  }
  static uint16_t distance[kSceneWidth * kSceneHeight], amplitude[kSceneWidth * kSceneHeight];
  renderScene(options.staticScene ? 0 : (int)index, distance, amplitude, options.dropout < 0);
  addNoiseAndDropouts(distance);
  if (options.hole) {
    for (int r = 2; r < 15; r++)
      for (int k = 120; k < 200; k++) distance[r * kSceneWidth + k] = 0;
  }
  packBlock(distance, frame.data());
  packBlock(amplitude, frame.data() + kBlockBytes);
  frame[2 * kBlockBytes] = (unsigned char)(index & 0xFF);
  frame[2 * kBlockBytes + 1] = 0xA5;
  frame[2 * kBlockBytes + 2] = 0x5A;
}

std::string describeCommand(const char *bytes) {
  std::string text(bytes, kCommandLength);
  size_t end = text.find_last_not_of(' ');
  text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
  for (char &ch : text)
    if ((unsigned char)ch < 0x20 || (unsigned char)ch > 0x7E) ch = '?';
  return text;
}

// Returns the index into kKnownCommands, or -1.
int identifyCommand(const char *bytes) {
  for (int i = 0; i < 4; i++) {
    const size_t textLength = strlen(kKnownCommands[i]);
    if (memcmp(bytes, kKnownCommands[i], textLength) != 0) continue;
    bool padded = true;
    for (int j = (int)textLength; j < kCommandLength; j++) padded = padded && bytes[j] == ' ';
    if (padded) return i;
  }
  return -1;
}

enum { kRoi, kStart, kStop, kDisconnect };

void serveClient(SOCKET client) {
  setNoDelay(client);
  if (options.resetOnAccept) {
    resetOnClose(client);
    log("resetting the connection");
    closesocket(client);
    return;
  }
  std::vector<unsigned char> frame(kFrameBytes);
  size_t frameSent = kFrameBytes;  // nothing of a frame in flight
  char pending[kCommandLength];
  int pendingBytes = 0;
  bool streaming = false;
  long framesSent = 0, slots = 0;
  double nextFrameAt = 0;
  const double period = 1.0 / options.fps;

  // Commands are read while a frame is on its way, so a stop is seen even
  // when the viewer has stopped reading.
  while (true) {
    const bool inFlight = frameSent < frame.size();
    const bool wantFrame = !inFlight && streaming && !options.stall &&
                           (frameLimit() < 0 || framesSent < frameLimit());
    if (wantFrame && nowSeconds() >= nextFrameAt) {
      if (options.dropEvery > 0 && ++slots % options.dropEvery == 0) {
        nextFrameAt += period;  // this frame's time passes with nothing sent
        continue;
      }
      buildFrame(framesSent, frame);
      frameSent = 0;
      continue;
    }
    int waitMs = -1;
    if (inFlight) {
      waitMs = options.chunk > 0 ? 1 : -1;
    } else if (wantFrame) {
      // The last millisecond is slept to the microsecond, so frames leave
      // on their schedule, not late and then two at once.
      const double left = nextFrameAt - nowSeconds();
      if (left < 0.001) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
        waitMs = 0;
      } else {
        waitMs = (int)(left * 1000) - 1;
      }
    }
    bool readable, writable;
    const int ready = waitReady(client, inFlight && options.chunk == 0, waitMs, &readable, &writable);
    if (ready < 0) break;
    if (readable) {
      const int n = receiveSome(client, pending + pendingBytes, kCommandLength - pendingBytes);
      if (n <= 0) {
        if (pendingBytes > 0) log("%d stray bytes before the close, not a whole %d-byte command", pendingBytes, kCommandLength);
        log("client closed the link after %ld frames", framesSent);
        break;
      }
      pendingBytes += (int)n;
      if (pendingBytes < kCommandLength) continue;
      pendingBytes = 0;
      const int command = identifyCommand(pending);
      if (command < 0) {
        log("unknown command \"%s\" (50 bytes), ignored", describeCommand(pending).c_str());
        continue;
      }
      log("command %s", kKnownCommands[command]);
      if (command == kRoi) {
        if (options.noRoiReply) continue;
        if (options.roiReplyDelayMs > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(options.roiReplyDelayMs));
          if (waitReadable(client, 0) > 0) log("a command arrived before the roi reply was sent");
        }
        const unsigned char reply[4] = {'o', 'k', '\r', '\n'};
        if (!sendBytes(client, reply, sizeof(reply))) break;
        log("roi reply sent");
      } else if (command == kStart) {
        streaming = true;
        nextFrameAt = nowSeconds();
        if (options.closeMidBlock) {
          buildFrame(0, frame);
          sendBytes(client, frame.data(), kBlockBytes / 2);
          log("closing in the middle of a block");
          break;
        }
      } else if (command == kStop) {
        streaming = false;
        log("stopped after %ld frames", framesSent);
      } else {
        log("disconnecting after %ld frames", framesSent);
        break;
      }
      continue;
    }
    if (inFlight) {
      size_t piece = frame.size() - frameSent;
      if (options.chunk > 0 && piece > (size_t)options.chunk) piece = (size_t)options.chunk;
      const int n = sendNow(client, (const char *)frame.data() + frameSent, (int)piece);
      if (n < 0) {
        log("send failed: %s", socketErrorText(WSAGetLastError()));
        break;
      }
      if (n > 0) frameSent += (size_t)n;
      if (frameSent == frame.size()) {
        framesSent++;
        if (framesSent == frameLimit()) log("sent %ld frames, pausing", framesSent);
        nextFrameAt += period;
        if (nextFrameAt < nowSeconds() - 1) nextFrameAt = nowSeconds();
        if (options.resetAfter >= 0 && framesSent >= options.resetAfter) {
          log("resetting the link after %ld frames", framesSent);
          resetOnClose(client);
          break;
        }
        if (options.closeAfter >= 0 && framesSent >= options.closeAfter) {
          log("closing after %ld frames", framesSent);
          break;
        }
      }
    }
  }
  closesocket(client);
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  WSADATA wsaData;
  WSAStartup(MAKEWORD(2, 2), &wsaData);
  parseOptions(argc, argv);
  if (!options.replay.empty() && !loadReplay()) return 1;
  int port = options.port;
  SOCKET server = listenOn(options.address.c_str(), options.port, &port);
  if (server == INVALID_SOCKET) {
    fprintf(stderr, "rangesim: cannot listen on %s:%d: %s\n", options.address.c_str(), options.port,
            socketErrorText(WSAGetLastError()));
    return 1;
  }
  log("listening on %s:%d", options.address.c_str(), port);
  while (true) {
    SOCKET client = acceptClient(server);
    if (client == INVALID_SOCKET) {
      fprintf(stderr, "rangesim: accept failed: %s\n", socketErrorText(WSAGetLastError()));
      return 1;
    }
    log("client connected");
    serveClient(client);
    log("link closed");
    if (options.once) break;
  }
  closesocket(server);
  WSACleanup();
  return 0;
}
