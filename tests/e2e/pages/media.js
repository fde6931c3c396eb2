// Shared by the gaming pages: H.264 through Media Source Extensions and through WebCodecs,
// from the clips the test made for the run (/media/clip.mp4, fragmented; /media/clip.h264,
// Annex B with an access unit delimiter before each frame).
window.media = {
  // Appends the whole clip, plays it muted and resolves once the picture has moved on.
  async playMse() {
    const type = 'video/mp4; codecs="avc1.42c015"';
    const supported = MediaSource.isTypeSupported(type);
    const bytes = await (await fetch("/media/clip.mp4")).arrayBuffer();
    const video = document.createElement("video");
    video.muted = true;
    document.body.append(video);
    const source = new MediaSource();
    video.src = URL.createObjectURL(source);
    await new Promise((resolve) => source.addEventListener("sourceopen", resolve, { once: true }));
    const buffer = source.addSourceBuffer(type);
    buffer.appendBuffer(bytes);
    await new Promise((resolve, reject) => {
      buffer.addEventListener("updateend", resolve, { once: true });
      buffer.addEventListener("error", () => reject(new Error("append failed")), { once: true });
    });
    source.endOfStream();
    await video.play();
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`stuck at ${video.currentTime} s`)), 10000);
      video.addEventListener("timeupdate", () => video.currentTime > 0.5 && (clearTimeout(timer), resolve()));
    });
    const played = { supported, size: [video.videoWidth, video.videoHeight], moved: video.currentTime > 0.5 };
    video.remove();
    return played;
  },

  // Decodes every frame of the clip and tells how many came out, and their size.
  async decodeWebCodecs() {
    const codec = "avc1.42c015";
    const { supported } = await VideoDecoder.isConfigSupported({ codec });
    const bytes = new Uint8Array(await (await fetch("/media/clip.h264")).arrayBuffer());
    // Each access unit starts at its delimiter (NAL type 9).
    const starts = [];
    for (let i = 0; i + 4 < bytes.length; i++) {
      if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1 && (bytes[i + 3] & 0x1f) === 9) {
        starts.push(i > 0 && bytes[i - 1] === 0 ? i - 1 : i);
      }
    }
    const frames = [];
    const decoder = new VideoDecoder({
      output: (frame) => {
        frames.push([frame.codedWidth, frame.codedHeight]);
        frame.close();
      },
      error: () => {},
    });
    decoder.configure({ codec });
    starts.forEach((start, i) => {
      const data = bytes.subarray(start, starts[i + 1] ?? bytes.length);
      decoder.decode(new EncodedVideoChunk({ type: i === 0 ? "key" : "delta", timestamp: i * 33333, data }));
    });
    await decoder.flush();
    return { supported, units: starts.length, frames: frames.length, size: frames[0] };
  },
};
