#include "platform/media_player.h"

// Placeholder until the libmpv player lands.

namespace talvoren {

std::unique_ptr<MediaPlayer> MediaPlayer::create() { throw MediaPlayerError("the media player is not built yet"); }

}  // namespace talvoren
