// Differential test of the URL module's origin reading against a browser's URL parser
// (node's WHATWG URL). Where the module reads an origin, scheme, host, port and serialized
// origin must all equal node's; anything else it must refuse. Inputs marked `canonical`
// are written the way a browser writes them and must be read, not refused. Whether a text
// is a URL at all must be what the browser says of every input (but for "xn--" labels, whose
// decoding is left to the browser).
// Usage: node url_origin_whatwg.mjs <path to url_origin_probe>
import { spawnSync } from 'node:child_process';

const canonical = [
  'https://play.valdrun.com',
  'https://play.valdrun.com/yun.html?pub_id=valdrun_orbis',
  'https://play.valdrun.com:8443/',
  'http://127.0.0.1:8080/',
  'http://0.0.0.0/',
  'http://255.255.255.255/',
  'http://[::1]:3000/',
  'http://[2001:db8::1]/',
  'http://[1:0:0:2::3]/',
  'http://[1:2:3:4:5:6:7:8]/',
  'http://[::ffff:102:304]/',
  'host://localhost',
  'host://localhost:1234/index.html',
  'http://host.localhost',
  'ws://a.com:80',
  'wss://a.com:8443/socket',
  'ftp://a.com:21/',
  'http://a_b.com',
  'http://1.2.3.evil.com/',
  'http://0x.com/',
  'https://a.com?x',
  'https://a.com#x',
  'http://a.com:0',
  'http://a.com:65535',
  'foo://bar:99/',
];

const adversarial = [
  // Letter case and default ports.
  'HTTPS://PLAY.Valdrun.COM/x', 'hTTp://a.Com:80', 'https://play.valdrun.com:443/', 'http://a.com:/',
  'http://a.com:0080', 'host://LOCALHOST/', 'HOST://localhost', 'http://[::ABCD]/',
  // IPv4 shorthand and numbers.
  'http://0x7f.1/', 'http://127.1/', 'http://2130706433/', 'http://0177.0.0.1/', 'http://127.0.0.01/',
  'http://1.2.3.4.5/', 'http://256.0.0.1/', 'http://1.2.3.0x4/', 'http://foo.0x/', 'http://a.09/',
  'http://evil.127/', 'http://0x/', 'http://0X7F000001/', 'https://127.0.0.1.evil.com/',
  'host://127.0.0.1/',
  // Dots.
  'http://a.com./', 'http://127.0.0.1./', 'http://a..com/', 'http://.a.com/', 'http://./', 'http://../',
  // Userinfo.
  'https://user@a.com/', 'https://user:pw@a.com/', 'https://a.com@evil.com/', 'https://a.com:443@evil.com/',
  'https://@a.com/', 'https://a@b@c.com/', 'https://a.com%40evil.com/',
  // Percent-encoding.
  'http://a%2Eb/', 'http://%61.com/', 'http://a.com%2F@evil.com/', 'http://%5B::1%5D/',
  'http://[::1%25eth0]/', 'http://a%00.com/',
  // Backslashes.
  'http:\\\\a.com\\x', 'http://a.com\\@evil.com/', 'https:/\\a.com', 'https://evil.com\\@a.com/',
  'https:\\\\play.valdrun.com',
  // Not URLs, and white space a browser strips.
  'null', '', ' https://a.com', 'https://a.com ', 'ht\ttps://a.com', 'https://a.c\nom', 'https://a.com\t/',
  '\u0000https://a.com', 'https://a.com\u0000/',
  // Slashes after the scheme.
  'http:a.com', 'http:/a.com', 'http:///a.com', 'https:////a.com',
  // IPv6.
  'http://[::1]', 'http://[0:0::1]/', 'http://[::ffff:1.2.3.4]/', 'http://[1:0:0:2:0:0:0:3]/',
  'http://[v1.x]/', 'http://[::1]x/', 'http://[::1]:65536/', 'http://[1:2:3:4:5:6:7::]/', 'http://[::1/',
  'http://::1/', 'http://[::0:1]/', 'http://[0000::1]/', 'http://[1::]/',
  // Ports.
  'http://a.com:65536', 'http://a.com:-1', 'http://a.com:8a', 'http://a.com:80:80', 'http://a.com:+80',
  'http://a.com:99999999999999999999', 'http://a.com: 80',
  // Internationalized names.
  'http://xn--abc.com', 'http://xn--nxasmq6b.com', 'http://XN--nxasmq6b.com', 'http://\u00f1.com',
  'http://a.com\u3002evil', 'http://\uff41.com/',
  // Other schemes.
  'file:///etc/passwd', 'file://host/x', 'blob:https://a.com/x', 'data:text/html,x', 'javascript:alert(1)',
  'about:blank', 'foo://Bar', 'foo://bar.', 'foo://%61/', 'x://[::1]/', '1http://a.com', 'ht%74p://a.com',
  // Paths, queries and fragments a browser encodes rather than refuses.
  'https://a.com/a b', 'https://a.com/?q=a b#f g', 'https://a.com/<>^`{|}', 'foo:a b', 'foo://h/a b',
  'https://a.com/a\\b', 'https://a.com/a\tb', 'https://a.com/\u00e9', 'https://a.com/x\u0000', 'https://a.com/ ',
  'https://a.com?a b', 'https://a.com#a b', 'foo://h/a\\b', 'http://a.com:8080/a b',
  'foo://:80/', 'foo:///x', 'http://:80/', 'http://a.com:65535/', 'http://u@/', 'file://a b/', 'file:///a b',
  // Characters a host may or may not hold.
  'http://a b.com', 'http://a<b.com', 'http://a^b.com', 'http://a|b.com', 'http://*.com/', 'http://a!b.com/',
  'http://a$b.com/', "http://a'b.com/", 'http://a{b}.com/', 'http://-a.b-/',
  'http://' + 'a'.repeat(300) + '.com/', 'http://' + 'a.'.repeat(200) + 'com/',
];

const probe = process.argv[2];
if (!probe) {
  console.error('usage: node url_origin_whatwg.mjs <url_origin_probe>');
  process.exit(2);
}
const inputs = [...canonical, ...adversarial];
const input = inputs.map((x) => JSON.stringify(x)).join('\n') + '\n';
const run = spawnSync(probe, { input, encoding: 'utf8' });
if (run.status !== 0) {
  console.error(`probe failed (${run.status}): ${run.stderr}`);
  process.exit(1);
}
const answers = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
if (answers.length !== inputs.length) {
  console.error(`probe answered ${answers.length} of ${inputs.length} inputs`);
  process.exit(1);
}

const faults = [];
let read = 0;
inputs.forEach((input, i) => {
  const ours = answers[i];
  const shown = JSON.stringify(input);
  // Whether an "xn--" label decodes is the browser's IDNA business, not guessed at here.
  if (ours.valid !== URL.canParse(input) && !/xn--/i.test(input)) {
    faults.push(`${shown}: ${ours.valid ? "taken" : "refused"} as a URL, a browser ${ours.valid ? "refuses" : "takes"} it`);
  }
  if (ours.refused) {
    if (i < canonical.length) faults.push(`${shown}: refused, but it is written canonically`);
    return;
  }
  read++;
  let theirs;
  try {
    theirs = new URL(input);
  } catch {
    faults.push(`${shown}: we read ${ours.origin}, a browser rejects it`);
    return;
  }
  const want = {
    origin: theirs.origin,
    scheme: theirs.protocol.slice(0, -1),
    host: theirs.hostname,
    port: theirs.port,
  };
  for (const [key, value] of Object.entries(want)) {
    if (ours[key] !== value) {
      faults.push(`${shown}: ${key} ${JSON.stringify(ours[key])}, a browser reads ${JSON.stringify(value)}`);
    }
  }
});

console.log(`${inputs.length} inputs: ${read} read as a browser reads them, ${inputs.length - read} refused`);
if (faults.length) {
  console.error(faults.join('\n'));
  process.exit(1);
}
