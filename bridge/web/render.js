// SPDX-License-Identifier: Apache-2.0
// The print view's one renderer, for the page the bridge serves and for the file ekestrel-read
// --html writes. Every card text goes in as text (textContent), never as markup; bytes that are
// not UTF-8 arrive as {"hex": "..."} and show as [hex ...].
(function () {
  "use strict";

  function cardText(value) {
    if (typeof value === "string") return value;
    if (value && typeof value.hex === "string") return "[hex " + value.hex + "]";
    return "";
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function fieldRow(field, value) {
    const row = element("tr");
    row.append(element("td", "code", field.code), element("th", "label", field.label),
               element("td", "value", cardText(value)));
    return row;
  }

  function dataSection(section, values) {
    const present = section.fields.filter((field) => values && field.key in values);
    if (present.length === 0) return null;
    const node = element("section", "card-section");
    node.append(element("h2", "", section.title));
    const table = element("table");
    for (const field of present) table.append(fieldRow(field, values[field.key]));
    node.append(table);
    return node;
  }

  const verdictTexts = {
    "genuine": "Genuine: every signature is valid and chains to the trust anchors",
    "not genuine": "NOT GENUINE: a signature is invalid or does not chain to the trust anchors",
    "unverified": "Unverified: the signatures could not all be confirmed"
  };

  function authenticitySection(authenticity) {
    const node = element("section", "card-section authenticity");
    node.append(element("h2", "", "Authenticity"));
    const verdict = cardText(authenticity.verdict);
    const known = Object.prototype.hasOwnProperty.call(verdictTexts, verdict);
    node.append(element("p", "verdict verdict-" + (verdict === "genuine" ? "genuine" : "other"),
                        known ? verdictTexts[verdict] : "Unverified: " + verdict));
    if (authenticity.warning !== undefined) {
      node.append(element("p", "warning", cardText(authenticity.warning)));
    }
    const table = element("table");
    for (const triple of ["1", "2", "3"]) {
      const result = authenticity[triple];
      if (!result) continue;
      const row = element("tr");
      row.append(element("td", "code", triple), element("th", "label", "Signature, file triple " + triple),
                 element("td", "value", cardText(result.signature) + ", chain " + cardText(result.chain) +
                         (result.subject !== undefined ? ", signer " + cardText(result.subject) : "")));
      table.append(row);
    }
    node.append(table);
    return node;
  }

  // card: the card's JSON as ekestrel-read --json prints it; layout: the core's field tables
  // (the bridge's /v1/layout);
  // meta: {readAt, version}.
  function renderCertificate(container, card, layout, meta) {
    container.replaceChildren();
    container.append(element("h1", "", "Vehicle registration certificate"));
    for (const [key, section] of Object.entries(layout)) {
      const node = dataSection(section, card[key]);
      if (node) container.append(node);
    }
    if (card.authenticity) container.append(authenticitySection(card.authenticity));
    const footer = element("footer");
    footer.append(element("span", "", "Reader: " + cardText(card.reader)),
                  element("span", "", "Read at: " + (meta.readAt || "")),
                  element("span", "", "eKestrel " + (meta.version || "")));
    container.append(footer);
  }

  // The standalone file: its data in a JSON script element.
  function renderFromElement(dataId, container) {
    const data = JSON.parse(document.getElementById(dataId).textContent);
    renderCertificate(container, data.card, data.layout, data.meta);
  }

  globalThis.ekestrelPrintView = { renderCertificate, renderFromElement, cardText };
})();
