// The article editor's helpers: a preview that follows the text, uploads
// that put an image's address where it belongs, and a Latin address
// suggested from the title. The form works without them.
"use strict";

(function () {
  const form = document.querySelector("form.editor[data-preview]");
  if (!form) return;
  const field = (name) => form.elements.namedItem(name);
  const frame = document.querySelector("iframe[name=preview]");

  // The preview: the unsaved form, rendered by the server, shown in the frame.
  let timer = 0;
  let pending = null;
  function refresh() {
    const data = new FormData(form);
    data.delete("image_file");
    if (pending) pending.abort();
    pending = new AbortController();
    fetch(form.dataset.preview, { method: "POST", body: data, signal: pending.signal })
      .then((response) => response.text())
      .then((html) => {
        const scrolled = frame.contentWindow ? frame.contentWindow.scrollY : 0;
        frame.addEventListener("load", () => frame.contentWindow.scrollTo(0, scrolled), { once: true });
        frame.srcdoc = html;
      })
      .catch((error) => {
        if (error.name !== "AbortError") frame.srcdoc = "<p>Предпросмотр недоступен: " + error.message + "</p>";
      });
  }
  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(refresh, 600);
  }
  form.addEventListener("input", schedule);
  form.addEventListener("change", schedule);
  // Without this script the button sends the whole form, files included, into the frame.
  form.querySelector("[formtarget=preview]").addEventListener("click", (event) => {
    event.preventDefault();
    refresh();
  });

  // Uploads go to the server at once; the answer is the image's address.
  async function upload(file, status) {
    const data = new FormData();
    data.append("image", file);
    status.textContent = "Загрузка…";
    try {
      const response = await fetch(form.dataset.upload, {
        method: "POST",
        body: data,
        headers: { Accept: "application/json" },
      });
      if (response.status === 413) throw new Error("файл больше 4 МБ");
      const answer = await response.json();
      if (!response.ok) throw new Error(answer.error);
      status.textContent = "Загружено: " + answer.address;
      return answer.address;
    } catch (error) {
      status.textContent = "Не загружено: " + error.message;
      return null;
    }
  }

  const cover = field("image_file");
  const coverStatus = document.getElementById("cover-status");
  cover.addEventListener("change", async (event) => {
    event.stopPropagation();
    if (!cover.files.length) return;
    const address = await upload(cover.files[0], coverStatus);
    cover.value = "";
    if (!address) return;
    field("image").value = address;
    schedule();
  });

  const tools = document.querySelector(".text-tools");
  const bodyImage = document.getElementById("body_image");
  const text = field("text");
  tools.hidden = false;
  bodyImage.addEventListener("change", async (event) => {
    event.stopPropagation();
    if (!bodyImage.files.length) return;
    const address = await upload(bodyImage.files[0], document.getElementById("upload-status"));
    bodyImage.value = "";
    if (!address) return;
    const markup = field("format").value === "markdown" ? "![](" + address + ")" : '<img src="' + address + '" alt="">';
    text.focus();
    text.setRangeText(markup, text.selectionStart, text.selectionEnd, "end");
    schedule();
  });

  // GOST 7.79-2000, system B, lower case; its apostrophes and grave accents
  // are dropped, since an address has no room for them.
  const letters = {
    а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ё: "yo", ж: "zh", з: "z", и: "i", й: "j", к: "k",
    л: "l", м: "m", н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f", х: "x", ч: "ch",
    ш: "sh", щ: "shh", ъ: "", ы: "y", ь: "", э: "e", ю: "yu", я: "ya", ґ: "g", є: "ye", і: "i", ї: "yi",
    ў: "u",
  };
  function slug(title) {
    const lower = title.toLowerCase();
    let out = "";
    for (let i = 0; i < lower.length; i++) {
      const c = lower[i];
      if (c === "ц") out += "еиыйіє".includes(lower[i + 1] || "") ? "cz" : "c";
      else if (c in letters) out += letters[c];
      else if (/[a-z0-9]/.test(c)) out += c;
      else out += "-";
    }
    return out.replace(/-+/g, "-").replace(/^-|-$/g, "");
  }
  const url = field("url");
  if (url.value === "") {
    let suggested = "";
    field("title").addEventListener("input", () => {
      if (url.value !== suggested) return;  // the author's own address stays
      suggested = slug(field("title").value);
      url.value = suggested;
    });
  }
})();
