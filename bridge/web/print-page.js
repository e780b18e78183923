// SPDX-License-Identifier: Apache-2.0
// The print view the bridge serves: reads through the JavaScript client, renders with
// render.js, and shows each card the event stream reads.
import { connect } from "/ekestrel-bridge.js";

const bridge = connect({ port: Number(location.port) });
const certificate = document.getElementById("certificate");
const message = document.getElementById("message");
const readerChoice = document.getElementById("reader");
const layoutAnswer = fetch("/v1/layout").then((answer) => answer.json());
let version = "";

async function show(card) {
  const layout = await layoutAnswer;
  ekestrelPrintView.renderCertificate(certificate, card, layout,
                                      { readAt: new Date().toISOString(), version });
}

async function readNow() {
  message.textContent = "";
  try {
    const reader = readerChoice.value || undefined;
    await show(await bridge.read({ reader, verify: document.getElementById("verify").checked }));
  } catch (error) {
    message.textContent = error.message;
  }
}

document.getElementById("read").addEventListener("click", readNow);
document.getElementById("print").addEventListener("click", () => window.print());
bridge.on("read", (event) => show(event.card));

bridge.status().then((status) => {
  version = status.version;
  for (const reader of status.readers) {
    const option = document.createElement("option");
    option.value = reader.name;
    option.textContent = reader.name;
    readerChoice.append(option);
  }
}).catch((error) => { message.textContent = error.message; });
