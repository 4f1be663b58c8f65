// Pack-page extras; shares the page-wide names of app.js.
'use strict';

// The stored theme is applied from its own fresh read, so the palette does not wait for the
// account and pack steps of the start-up chain.
g.getSettings().then(
  (answer) => applyTheme(answer && answer.theme),
  () => applyTheme('dark')
);

g.onOpenPack((id) => {
  if (listAsked) loadPacks(String(id));
  else pendingOpen = String(id);
});
