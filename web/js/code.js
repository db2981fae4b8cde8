// A copy button above each code block of an article, where the browser lets
// a page write to the clipboard. The page reads the same without it.
"use strict";

(function () {
  if (!navigator.clipboard || !window.isSecureContext) return;
  const blocks = document.querySelectorAll(".prose pre");
  if (blocks.length === 0) return;

  // Said once for every button, as a changed label is not always read out.
  const status = document.createElement("p");
  status.className = "visually-hidden";
  status.setAttribute("role", "status");
  (blocks[0].closest("main") || document.body).append(status);

  const label = "Копировать";
  for (const pre of blocks) {
    const block = document.createElement("div");
    block.className = "code-block";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "copy-code";
    button.textContent = label;
    let timer = 0;
    const show = (text) => {
      button.textContent = text;
      status.textContent = text;
      clearTimeout(timer);
      timer = setTimeout(() => {
        button.textContent = label;
        status.textContent = "";
      }, 2000);
    };
    button.addEventListener("click", () => {
      navigator.clipboard.writeText(pre.textContent).then(
        () => show("Скопировано"),
        () => show("Не удалось скопировать"),
      );
    });
    pre.before(block);
    block.append(button, pre);
  }
})();
