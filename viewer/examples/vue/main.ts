// A live player in Vue 3: a video under a v-if (taken away and put back, the overlay follows it by
// its id), the card zones over it, and the card under the mouse.
//   ?ws=ws://HOST:PORT/ (the module's packet WebSocket), ?video=URL.
// The template is compiled in the browser here (the "vue" name maps to Vue's build with the
// compiler); with templates compiled at build time, give the same isCustomElement to the plug-in.
import { createApp, onBeforeUnmount, onMounted, ref } from 'vue';
import { LiveClient } from 'ghm-viewer';
import { defineZoneOverlay, type ZoneOverlayElement } from 'ghm-viewer/overlay';

defineZoneOverlay();

const params = new URLSearchParams(location.search);
const app = createApp({
  setup() {
    const overlay = ref<ZoneOverlayElement | null>(null);
    const shown = ref(true);
    const card = ref('none');
    let client: LiveClient | null = null;
    onMounted(() => {
      if (!overlay.value) return;
      client = new LiveClient(params.get('ws') ?? 'ws://127.0.0.1:4479/', { board: overlay.value });
      client.start();
    });
    onBeforeUnmount(() => client?.stop());
    return { overlay, shown, card, video: params.get('video') ?? '' };
  },
  template: `
    <div class="player">
      <video v-if="shown" id="stream" :src="video || undefined" muted playsinline controls></video>
      <ghm-zone-overlay ref="overlay" for="stream" @zoneenter="card = $event.detail.id" @zoneleave="card = 'none'"></ghm-zone-overlay>
    </div>
    <p>
      <button type="button" id="toggle" @click="shown = !shown">{{ shown ? 'Hide the video' : 'Show the video' }}</button>
      <button type="button" @click="overlay?.toggleFullscreen()">Fullscreen</button>
      card: <span id="card">{{ card }}</span>
    </p>`,
});
// <ghm-zone-overlay> is a custom element, not a Vue component.
app.config.compilerOptions.isCustomElement = (tag) => tag.startsWith('ghm-');
app.mount('#app');
