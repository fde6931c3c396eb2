// Plays the service for the installed program: serves its start page over HTTPS on port 443
// with the given certificate, the page playing an H.264 clip through Media Source
// Extensions, and prints what the page reports, then ends.
//
//   node serve_start_page.mjs <key.pem> <cert.pem> <clip.mp4> <media.js>
import fs from "node:fs";
import https from "node:https";

const [key, cert, clip, mediaScript] = process.argv.slice(2);
const page = `<!doctype html><title>start page</title><body><script>${fs.readFileSync(mediaScript, "utf8")}
  media.playMse().then((played) => played, (error) => ({ rejected: String(error) }))
    .then((report) => fetch("/report", { method: "POST", body: JSON.stringify(report) }));
</script></body>`;
const files = { "/media/clip.mp4": [fs.readFileSync(clip), "video/mp4"] };

const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  const path = new URL(req.url, "https://x").pathname;
  if (req.method === "POST" && path === "/report") {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      res.end();
      console.log(body);
      server.close();
      process.exit(0);
    });
  } else if (path === "/yun.html") {
    res.setHeader("Content-Type", "text/html");
    res.end(page);
  } else if (files[path]) {
    res.setHeader("Content-Type", files[path][1]);
    res.end(files[path][0]);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
server.listen(443, "127.0.0.1", () => console.error("listening"));
setTimeout(() => {
  console.log(JSON.stringify({ rejected: "no report within 60 s" }));
  process.exit(1);
}, 60000);
