// The panel page.  It carries no state of its own: the status and the
// import go through the token-protected API from the browser, so the page
// reveals nothing to someone without the admin token.
#include "api.h"

namespace svc {

namespace {

// The raw string runs until )HTML", so the quotes and parentheses of the markup and script need no
// escaping. Both requests read the token from its field each time, so a corrected token counts
// from the next click. check() tests for 401 before it parses the body as JSON; a body that does
// not parse ends in the same message as a failed connection. Texts go in through textContent, so
// they are not read as markup. A link that is blank after trimming sends no request.
const char kPage[] = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Torlen</title>
<style>
body{font-family:sans-serif;max-width:36em;margin:2em auto;padding:0 1em}
input,textarea,button{font:inherit;width:100%;box-sizing:border-box;margin:.3em 0}
#status,#result{white-space:pre-wrap}
</style>
</head>
<body>
<h1>Torlen</h1>
<label>Admin-token <input id="token" type="password" autocomplete="off"></label>
<button id="check">Проверить состояние</button>
<p id="status"></p>
<h2>Подписка</h2>
<label>Ссылка <textarea id="uri" rows="3" placeholder="torlen://…"></textarea></label>
<button id="import">Импортировать</button>
<p id="result"></p>
<script>
"use strict";
function headers() {
  return {"X-Torlen-Token": document.getElementById("token").value.trim(),
          "Content-Type": "application/json"};
}
function show(id, text) { document.getElementById(id).textContent = text; }
async function check() {
  try {
    const r = await fetch("/api/status", {headers: headers(), cache: "no-store"});
    if (r.status === 401) { show("status", "Неверный admin-token."); return; }
    const s = await r.json();
    show("status", "Сервис работает.\nПодписка: " + (s.subscription ? "импортирована" : "не импортирована") +
         "\nАвтозапуск: " + (s.auto_start ? "включён" : "выключен"));
  } catch (e) { show("status", "Нет ответа от сервиса."); }
}
async function importUri() {
  const uri = document.getElementById("uri").value.trim();
  if (!uri) { show("result", "Вставьте ссылку."); return; }
  try {
    const r = await fetch("/api/import-uri", {method: "POST", headers: headers(), body: JSON.stringify({uri: uri})});
    show("result", r.status === 200 ? "Подписка импортирована." : "Сервис ответил кодом " + r.status + ".");
    if (r.status === 200) check();
  } catch (e) { show("result", "Нет ответа от сервиса."); }
}
document.getElementById("check").addEventListener("click", check);
document.getElementById("import").addEventListener("click", importUri);
</script>
</body>
</html>
)HTML";

}  // namespace

// sizeof counts the terminating NUL, hence the minus one. This works because kPage is an array;
// for a pointer it would give the pointer's size. The view refers to static storage, so callers
// free nothing.
std::string_view panelPage() { return std::string_view(kPage, sizeof kPage - 1); }

}  // namespace svc
