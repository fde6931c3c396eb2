#include "platform/gtk/media_settings.hpp"

#include "platform/gtk/gl_renderer.hpp"

namespace valdrun::platform::gtk {

void apply_media_settings(WebKitSettings* engine_settings, const WebViewSettings& settings) {
  // Peer connections for an engine built with them; Debian 12's is not, and the page then
  // finds no RTCPeerConnection whatever this says.
  webkit_settings_set_enable_webrtc(engine_settings, TRUE);
  // getUserMedia, for voice chat; each request still goes through the permission rules.
  webkit_settings_set_enable_media_stream(engine_settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(engine_settings, settings.mock_capture_devices);
  // Media Source Extensions: a stream sent over a WebSocket is played through them.
  webkit_settings_set_enable_mediasource(engine_settings, TRUE);
  webkit_settings_set_enable_media_capabilities(engine_settings, TRUE);
  // The engine offers no key system a game stream uses, and a page's request for one would
  // be refused like every permission without a rule of its own.
  webkit_settings_set_enable_encrypted_media(engine_settings, FALSE);
  webkit_settings_set_enable_webgl(engine_settings, TRUE);
  webkit_settings_set_enable_webaudio(engine_settings, TRUE);
  // Composited where a GPU renders (video and WebGL without copies); drawn without
  // compositing where GL is done on the CPU, which would otherwise spend cores on it.
  if (auto policy = chosen_acceleration_policy()) {
    webkit_settings_set_hardware_acceleration_policy(engine_settings, *policy);
  }
}

}  // namespace valdrun::platform::gtk
