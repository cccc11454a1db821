/** The core's lastError when Twitch revoked the bot's session: only a new sign-in helps. */
export const SESSION_ENDED = "Your Twitch session has ended — connect with Twitch again";

/** The scopes every bot sign-in asks for, in this order. */
export const SIGN_IN_SCOPES: readonly string[] = Object.freeze([
  "chat:read",
  "chat:edit",
  "user:read:chat",
  "channel:read:subscriptions",
  "channel:read:ads",
  "moderator:read:followers",
]);

// Twitch pages the wizard and the settings open in the default browser.
const TWITCH_DEV = "https://dev.twitch.tv";
export const TWITCH_LINKS = Object.freeze({
  console: `${TWITCH_DEV}/console`,
  apps: `${TWITCH_DEV}/console/apps`,
  registerApp: `${TWITCH_DEV}/console/apps/create`,
  signup: "https://www.twitch.tv/signup",
});

/** The redirect address the Twitch application form asks for; device sign-in never visits it. */
export const OAUTH_REDIRECT_URL = "https://localhost";
