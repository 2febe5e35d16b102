/*
 * Defines the globals that the rest of the program shares: the parsed request, dry-run records,
 * held keys and button, modifier masks and stop state.
 */
#include "frontend/frontend.h"
#include "source_sha.h"

std::string HELPER_VERSION;
// The signal handler sets this to 1 and ordinary code polls it, hence a type that a handler may
// write.
volatile std::sig_atomic_t stopRequested = 0;
bool DRY = false;
std::map<std::string, int64_t> dryCount;
std::vector<std::vector<int64_t>> dryPath;
std::chrono::steady_clock::time_point dryStart;
std::vector<std::string> argv;
std::string op;
Json args = Json::object();
std::vector<std::string> CHROMIUM_BUNDLES;
int WAKE_MIN_DEPTH = 0;
void* eventSource = nullptr;
std::vector<DownKey> downKeys;
std::optional<HeldButton> downButton;
bool postedAny = false;
uint64_t MOUSE_MOD_MASK = 0;
uint64_t mouseFlags = 0;
uint64_t FLAG_SHIFT = 0;
uint64_t FLAG_CONTROL = 0;
uint64_t FLAG_OPTION = 0;
uint64_t FLAG_COMMAND = 0;
std::vector<Modifier> MODIFIERS;
bool stopping = false;
const char* const SORNEL_INPUT_SOURCE_SHA = SORNEL_INPUT_SOURCE_SHA_TEXT;
