#include "account/secret_forms.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/form_automaton.hpp"
#include "account/form_pattern.hpp"
#include "account/form_syntax.hpp"

namespace orlo::account {

namespace {

// What the value of a query parameter is made of: anything but what ends a value in a URL, a
// header or a text around it, plain or URL-encoded (a blank, a quote, '&', ',', ';', '#', a
// control character); brackets never, so that a redacted value is not read again as one.
#define ORLO_QUERY_VALUE R"((?:[^&#\s"'<>%\[\],;]|%(?:2[13-589A-Fa-f]|3[0-9ACDEFacdef]|[4-9A-Fa-f][0-9A-Fa-f]))+)"
// A URL escape that does not end a value (not a blank, a quote, '&', ',' or ';', nor a control).
#define ORLO_VALUE_ESCAPE R"(%(?:2[13-589A-Fa-f]|3[0-9ACDEFacdef]|[4-9A-Fa-f][0-9A-Fa-f]))"
// Before a query parameter's name: '?', '&' or ';', plain or URL-encoded.
#define ORLO_QUERY_START R"((?:[?&;]|%3[Ff]|%26))"
// After it: '=', plain or URL-encoded.
#define ORLO_QUERY_EQUALS R"((?:=|%3[Dd]))"

// clang-format off
constexpr SecretForm kForms[] = {
    // Source hosting.
    {"GitHub token (personal, OAuth, app user, app server, refresh)", "", R"(\bgh[pousr]_[A-Za-z0-9_-]+)", "", 20, "ghp_%36a"},
    {"GitHub fine-grained personal access token", "", R"(\bgithub_pat_[A-Za-z0-9_-]+)", "", 27, "github_pat_%22a_%59a"},
    {"GitLab personal access token", "", R"(\bglpat-[A-Za-z0-9_-]+)", "", 22, "glpat-%20u"},
    {"GitLab pipeline, deploy, runner, CI job, feed, mail, OAuth and agent tokens", "",
     R"(\bgl(?:ptt|dt|rt|cbt|imt|ft|soat|oas|agent|ffct|wt)-[A-Za-z0-9_-]+)", "", 20, "glrt-%20u"},
    {"GitLab runner registration token", "", R"(\bGR1348941[A-Za-z0-9_-]+)", "", 29, "GR1348941%20u"},
    {"Bitbucket app password", "", R"(\bATBB[A-Za-z0-9_=.-]+)", "", 32, "ATBB%32a"},
    {"Atlassian API token", "", R"(\bATATT3[A-Za-z0-9_=.-]+)", "", 60, "ATATT3%180u=%8H"},
    {"Sourcegraph access token", "", R"(\bsgp_[A-Za-z0-9_]+)", "", 44, "sgp_%16h_%40h"},
    {"Hugging Face token", "", R"(\b(?:hf_|api_org_)[A-Za-z0-9]+)", "", 33, "hf_%34a"},
    // Chat.
    {"Slack token (bot, user, app, refresh, configuration)", "", R"(\bx(?:ox[abeoprs]|app)-[A-Za-z0-9-]+)", "", 15,
     "xoxb-%12d-%13d-%24a"},
    {"Slack webhook", R"((?i:hooks\.slack\.com)(?:/|%2[Ff])(?i:services|workflows|triggers)(?:/|%2[Ff]))",
     R"((?:[A-Za-z0-9_-]|/|%2[Ff])+)", "", 1, "https://hooks.slack.com/services/T%8U/B%10U/%24a"},
    {"Discord webhook", R"((?i:discord(?:app)?\.com)/api/(?:v\d+/)?webhooks/)", R"((?:[A-Za-z0-9_-]|/|%2[Ff])+)", "", 1,
     "https://discord.com/api/webhooks/%18d/%68u"},
    {"Discord bot token", "", R"(\b[MN][A-Za-z0-9]{23,25}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,38})", "", 59,
     "M%25a.%6u.%38u"},
    {"Telegram bot token in an API path", R"(\bbot)", R"(\d{5,}:[A-Za-z0-9_-]{30,})", "", 36,
     "https://api.telegram.org/bot%10d:AA%33u/getMe"},
    {"Telegram bot token", "", R"(\b\d{8,10}:AA[A-Za-z0-9_-]{33})", "", 43, "%10d:AA%33u"},
    {"Microsoft Teams webhook", R"((?i:\.webhook\.office\.com/webhookb2/))", R"([A-Za-z0-9@/_-]+)", "", 1,
     "https://ada.webhook.office.com/webhookb2/%8h-%4h@%8h/IncomingWebhook/%32h/%8h"},
    {"Zapier webhook", R"((?i:hooks\.zapier\.com)/hooks/catch/)", R"([A-Za-z0-9/_-]+)", "", 8,
     "https://hooks.zapier.com/hooks/catch/%8d/%7l/"},
    {"IFTTT webhook key", R"((?i:maker\.ifttt\.com)/trigger/[^/\s]+/(?:json/)?with/key/)", R"([A-Za-z0-9_-]+)", "", 16,
     "https://maker.ifttt.com/trigger/door_open/with/key/%22u"},
    // Payments and shops.
    {"Stripe secret or restricted key", "", R"(\b[rs]k_(?:live|test)_[A-Za-z0-9]+)", "", 24, "sk_live_%99a"},
    {"Stripe webhook signing secret", "", R"(\bwhsec_[A-Za-z0-9]+)", "", 30, "whsec_%32a"},
    {"Square access token or application secret", "", R"(\b(?:EAAA[A-Za-z0-9_-]{40,}|sq0(?:atp|csp)-[A-Za-z0-9_-]{22,}))",
     "", 29, "EAAA%60u"},
    {"Braintree access token", "", R"(\baccess_token\$(?:production|sandbox)\$[a-z0-9]{16}\$[a-f0-9]{32})", "", 60,
     "access_token$production$%16l$%32h"},
    {"Shopify access token, shared secret or app token", "", R"(\bshp(?:at|ca|pa|ss)_[a-fA-F0-9]+)", "", 38,
     "shpat_%32h"},
    {"Razorpay key", "", R"(\brzp_(?:live|test)_[A-Za-z0-9]+)", "", 23, "rzp_live_%14a"},
    {"Flutterwave secret key", "", R"(\bFLWSECK(?:_TEST)?-[a-h0-9]{32}-X)", "", 42, "FLWSECK-%32h-X"},
    {"Duffel token", "", R"(\bduffel_(?:test|live)_[A-Za-z0-9_=-]+)", "", 40, "duffel_live_%43u"},
    {"Shippo token", "", R"(\bshippo_(?:live|test)_[a-f0-9]+)", "", 50, "shippo_live_%40h"},
    {"EasyPost key", "", R"(\bEZ[AT]K[A-Za-z0-9]+)", "", 50, "EZAK%54a"},
    {"Plaid access token", "", R"(\baccess-(?:sandbox|development|production)-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "", 50,
     "access-production-%8h-%4h-%4h-%4h-%12h"},
    {"Mollie key", "", R"(\b(?:live|test)_[A-Za-z0-9]{30}\b)", "", 35, "live_%30a"},
    {"Paddle key", "", R"(\bpdl_(?:live|sdbx)_apikey_[A-Za-z0-9_]+)", "", 40, "pdl_live_apikey_%26l_%22a_%3a"},
    {"PayPal access token", "", R"(\bA21AA[A-Za-z0-9_-]+)", "", 60, "A21AA%92u"},
    {"WooCommerce consumer key or secret", "", R"(\bc[ks]_[a-f0-9]{40}\b)", "", 43, "cs_%40h"},
    {"Mercado Pago access token", "", R"(\b(?:APP_USR|TEST)-\d{16}-\d{6}-[a-f0-9]{32}-\d{6,10}\b)", "", 70,
     "APP_USR-%16d-%6d-%32h-%9d"},
    {"Midtrans server key", "", R"(\b(?:SB-)?Mid-server-[A-Za-z0-9_-]{20,})", "", 30, "SB-Mid-server-%24u"},
    {"Xendit secret key", "", R"(\bxnd_(?:development|production)_[A-Za-z0-9]+)", "", 50, "xnd_production_%60a"},
    // E-mail.
    {"SendGrid key", "", R"(\bSG\.[A-Za-z0-9_.-]+)", "", 33, "SG.%22u.%43u"},
    {"Mailgun key", "", R"(\bkey-[0-9a-f]{32}\b)", "", 36, "key-%32h"},
    {"Mailgun key (current form)", "", R"(\b[0-9a-f]{32}-[0-9a-f]{8}-[0-9a-f]{8}\b)", "", 50, "%32h-%8h-%8h"},
    {"Mailchimp key", "", R"(\b[0-9a-f]{32}-us\d{1,2}\b)", "", 35, "%32h-us21"},
    {"Brevo key", "", R"(\bx(?:keysib|smtpsib)-[a-f0-9]{64}-[A-Za-z0-9]{16})", "", 80, "xkeysib-%64h-%16a"},
    {"Resend key", "", R"(\bre_[A-Za-z0-9]{8}_[A-Za-z0-9]+)", "", 30, "re_%8a_%24a"},
    {"Postmark, Mandrill and SparkPost style names", R"((?i:\bx-postmark-(?:server|account)-token)[ \t]*:[ \t]*)",
     R"([A-Za-z0-9-]+)", "", 1, "X-Postmark-Server-Token: %8h-%4h-%4h-%4h-%12h"},
    // Sign-in services.
    {"Okta API token", R"(\bSSWS[ \t]+)", R"([A-Za-z0-9_-]{40,})", "", 40, "Authorization: SSWS 00%40u"},
    {"Stytch secret", "", R"(\bsecret-(?:test|live)-[A-Za-z0-9_=-]+)", "", 48, "secret-live-%36u"},
    {"Intercom access token", "", R"(\bdG9rOj[A-Za-z0-9_=-]+)", "", 50, "dG9rOj%54u="},
    // Telephony.
    {"Twilio account SID with its auth token", R"(\bAC[0-9a-f]{32}(?:["']?[ \t\r\n:,;|]{1,4}["']?))",
     R"([0-9a-f]{32}\b)", "", 32, "curl -u AC#32h:%32h https://api.twilio.com"},
    {"Twilio API key", "", R"(\bSK[0-9a-fA-F]{32}\b)", "", 34, "SK%32h"},
    {"Telnyx API key", "", R"(\bKEY[0-9A-Fa-f]{32}_[A-Za-z0-9]{22}\b)", "", 58, "KEY%32H_%22a"},
    // Cloud and hosting.
    {"AWS access key id", "", R"(\b(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\b)", "", 20, "AKIA%16U"},
    {"AWS secret access key after its key id", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}(?:["']?[ \t\r\n:,;|]{1,4}["']?))",
     R"([A-Za-z0-9/+]{40})", "", 40, "AKIA%16U:%40b"},
    {"AWS session token", "", R"(\b(?:FwoGZXIvYXdz|IQoJb3JpZ2luX2Vj)[A-Za-z0-9/+=]+)", "", 100, "IQoJb3JpZ2luX2Vj%300b"},
    {"Google API key", "", R"(\bAIza[A-Za-z0-9_-]+)", "", 34, "AIza%35u"},
    {"Google OAuth access token", "", R"(\bya29\.[A-Za-z0-9_.-]+)", "", 25, "ya29.a0%150u"},
    {"Google OAuth refresh token", "", R"(\b1//0[A-Za-z0-9_-]+)", "", 40, "1//0%99u"},
    {"Google OAuth client secret", "", R"(\bGOCSPX-[A-Za-z0-9_-]+)", "", 30, "GOCSPX-%28u"},
    {"Firebase Cloud Messaging server key", "", R"(\bAAAA[A-Za-z0-9_-]{7}:[A-Za-z0-9_-]{100,})", "", 112,
     "AAAA%7u:APA91b%134u"},
    {"Microsoft Entra client secret", "", R"(\b[A-Za-z0-9_~.]{3}\dQ~[A-Za-z0-9_~.-]{31,34})", "", 37, "%3a8Q~%34a"},
    {"Azure storage or service bus connection", R"((?i:\bShared(?:Access)?Key|\bAccountKey)=)", R"([A-Za-z0-9+/=]+)",
     "", 16, "Endpoint=sb://ada.servicebus.windows.net/;SharedAccessKeyName=root;SharedAccessKey=%43b="},
    {"DigitalOcean token", "", R"(\bdo[opr]_v1_[a-f0-9]+)", "", 70, "dop_v1_%64h"},
    {"Heroku key", "", R"(\bHRKU-[A-Za-z0-9_-]+)", "", 40, "HRKU-AA%58u"},
    {"Netlify token", "", R"(\bnf[pc]_[A-Za-z0-9]+)", "", 40, "nfp_%40a"},
    {"Fly.io token", "", R"(\bf[mo][12]_[A-Za-z0-9_+/=-]+)", "", 40, "fo1_%43u"},
    {"Render key", "", R"(\brnd_[A-Za-z0-9]+)", "", 30, "rnd_%32a"},
    {"Supabase key", "", R"(\b(?:sbp_[a-f0-9]{40}|sb_secret_[A-Za-z0-9_-]{20,}))", "", 44, "sbp_%40h"},
    {"PlanetScale token or password", "", R"(\bpscale_(?:tkn|pw|oauth)_[A-Za-z0-9_.=-]+)", "", 40, "pscale_pw_%43u"},
    {"Cloudflare origin CA key", "", R"(\bv1\.0-[a-f0-9]{24}-[a-f0-9]{146})", "", 170, "v1.0-%24h-%146h"},
    {"Alibaba Cloud access key id", "", R"(\bLTAI[A-Za-z0-9]{12,20}\b)", "", 16, "LTAI%20a"},
    {"Tencent Cloud secret id", "", R"(\bAKID[A-Za-z0-9]{32}\b)", "", 36, "AKID%32a"},
    {"Tailscale key", "", R"(\btskey-(?:auth|api|client|scim|webhook)-[A-Za-z0-9]+-[A-Za-z0-9]+)", "", 30,
     "tskey-auth-%17a-%32a"},
    {"Databricks token", "", R"(\bdapi[a-f0-9]{32}(?:-\d)?)", "", 36, "dapi%32h"},
    {"Scaleway secret key", R"((?i:\bSCW_SECRET_KEY)[ \t]*[=:][ \t]*)", R"([a-f0-9-]{36})", "", 36,
     "SCW_SECRET_KEY=%8h-%4h-%4h-%4h-%12h"},
    {"Backblaze B2 application key", "", R"(\bK00[0-9][A-Za-z0-9+/]{27}\b)", "", 31, "K001%27a"},
    {"Rancher API token", "", R"(\btoken-[a-z0-9]{5}:[a-z0-9]{54}\b)", "", 60, "token-%5l:%54l"},
    {"OpenShift access token", "", R"(\bsha256~[A-Za-z0-9_-]{43}\b)", "", 50, "sha256~%43u"},
    {"Portainer access token", "", R"(\bptr_[A-Za-z0-9+/=]+)", "", 40, "ptr_%44b"},
    {"Vercel token", "", R"(\bvc[pikar]_[A-Za-z0-9]{20,60}\b)", "", 24, "vcp_%56a"},
    {"Docker swarm join token", "", R"(\bSWMTKN-1-[a-z0-9]{50}-[a-z0-9]{25}\b)", "", 85, "SWMTKN-1-%50l-%25l"},
    // Models and their services.
    {"OpenAI, Anthropic, OpenRouter and DeepSeek key", "", R"(\bsk-[A-Za-z0-9_-]+)", "", 19, "sk-ant-api03-%93u-%6a"},
    {"ElevenLabs key", "", R"(\bsk_[a-f0-9]{48}\b)", "", 51, "sk_%48h"},
    {"Groq key", "", R"(\bgsk_[A-Za-z0-9]+)", "", 40, "gsk_%52a"},
    {"Replicate token", "", R"(\br8_[A-Za-z0-9]+)", "", 30, "r8_%37a"},
    {"Perplexity key", "", R"(\bpplx-[A-Za-z0-9]+)", "", 40, "pplx-%48a"},
    {"xAI key", "", R"(\bxai-[A-Za-z0-9]+)", "", 50, "xai-%80a"},
    {"LangSmith key", "", R"(\blsv2_(?:pt|sk)_[a-f0-9]{32}_[a-f0-9]{10})", "", 51, "lsv2_pt_%32h_%10h"},
    {"Pinecone key", "", R"(\bpcsk_[A-Za-z0-9_]+)", "", 40, "pcsk_%6a_%63a"},
    {"DeepL key", "", R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})", ":fx", 36,
     "%8h-%4h-%4h-%4h-%12h:fx"},
    // Package registries.
    {"npm token", "", R"(\bnpm_[A-Za-z0-9]+)", "", 34, "npm_%36a"},
    {"PyPI token", "", R"(\bpypi-[A-Za-z0-9_-]+)", "", 37, "pypi-AgEIcHlwaS5vcmc%150u"},
    {"RubyGems key", "", R"(\brubygems_[a-f0-9]+)", "", 50, "rubygems_%48h"},
    {"NuGet key", "", R"(\boy2[a-z0-9]{43}\b)", "", 46, "oy2%43l"},
    {"Docker Hub token", "", R"(\bdckr_(?:pat|oat)_[A-Za-z0-9_-]+)", "", 30, "dckr_pat_%27u"},
    {"crates.io token", "", R"(\bcio[A-Za-z0-9]{32}\b)", "", 35, "cio%32a"},
    {"JFrog key or reference token", "", R"(\b(?:AKCp[A-Za-z0-9]{69}|cmVmdGtuOjAxOj[A-Za-z0-9]{50,}))", "", 64,
     "AKCp%69a"},
    {"Clojars token", "", R"(\bCLOJARS_[a-z0-9]+)", "", 60, "CLOJARS_%60l"},
    // Monitoring.
    {"Grafana service account or cloud token", "", R"(\b(?:glsa_[A-Za-z0-9_]+|glc_[A-Za-z0-9+/]+={0,2}))", "", 35,
     "glsa_%32a_%8h"},
    {"Grafana API key", "", R"(\beyJrIjoi[A-Za-z0-9+/=]+)", "", 40, "eyJrIjoi%60a"},
    {"Sentry token", "", R"(\bsntry[su]_[A-Za-z0-9_=+/-]+)", "", 40, "sntryu_%64h"},
    {"Sentry key in a DSN", R"((?i:\bhttps?)://)", R"([a-f0-9]{32})", "@", 32, "https://%32h@o#6d.ingest.sentry.io/#7d"},
    {"New Relic key", "", R"(\bNR(?:AK|JS|II|AA)-[A-Za-z0-9_-]+)", "", 24, "NRAK-%27U"},
    {"Dynatrace token", "", R"(\bdt0c01\.[A-Z0-9]{24}\.[A-Z0-9]{64})", "", 96, "dt0c01.%24U.%64U"},
    {"Postman key", "", R"(\bPMAK-[a-f0-9]{24}-[a-f0-9]{34})", "", 64, "PMAK-%24h-%34h"},
    {"PostHog personal key", "", R"(\bphx_[A-Za-z0-9]+)", "", 40, "phx_%43a"},
    {"LaunchDarkly key", "", R"(\b(?:api|sdk|mob)-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\b)", "", 40,
     "sdk-%8h-%4h-%4h-%4h-%12h"},
    {"SonarQube token", "", R"(\bsq[upa]_[a-f0-9]+)", "", 40, "squ_%40h"},
    {"Buildkite token", "", R"(\bbkua_[a-f0-9]+)", "", 40, "bkua_%40h"},
    {"CircleCI token", "", R"(\bCCIPAT_[A-Za-z0-9]+_[a-f0-9]+)", "", 50, "CCIPAT_%22a_%40h"},
    {"Octopus Deploy key", "", R"(\bAPI-[A-Z0-9]{26,27}\b)", "", 30, "API-%26U"},
    {"Readme key", "", R"(\brdme_[a-z0-9]+)", "", 60, "rdme_%70l"},
    // Secret stores.
    {"HashiCorp Vault token", "", R"(\bhv[sbr]\.[A-Za-z0-9_-]+)", "", 24, "hvs.%90u"},
    {"Terraform Cloud token", "", R"(\b[A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]+)", "", 80, "%14a.atlasv1.%67u"},
    {"Doppler token", "", R"(\bdp\.(?:pt|st|sa|ct|scim|audit)\.[A-Za-z0-9]+)", "", 40, "dp.pt.%43a"},
    {"Pulumi token", "", R"(\bpul-[a-f0-9]+)", "", 40, "pul-%40h"},
    {"1Password service account token", "", R"(\bops_eyJ[A-Za-z0-9+/=_-]+)", "", 60, "ops_eyJ%250u"},
    {"Infracost key", "", R"(\bico-[A-Za-z0-9]+)", "", 32, "ico-%32a"},
    {"Prefect key", "", R"(\bpnu_[A-Za-z0-9]+)", "", 36, "pnu_%36a"},
    {"age secret key", "", R"(\bAGE-SECRET-KEY-1[0-9A-Z]{58})", "", 74, "AGE-SECRET-KEY-1%58U"},
    // Design and project tools.
    {"Figma token", "", R"(\bfig[dou]_[A-Za-z0-9_-]+)", "", 40, "figd_%40u"},
    {"Notion token", "", R"(\b(?:secret_[A-Za-z0-9]{43}|ntn_[A-Za-z0-9]{40,}))", "", 46, "ntn_%46a"},
    {"Linear key", "", R"(\blin_(?:api|oauth)_[A-Za-z0-9]+)", "", 40, "lin_api_%40a"},
    {"Airtable token", "", R"(\bpat[A-Za-z0-9]{14}\.[a-f0-9]{64})", "", 82, "pat%14a.%64h"},
    {"ClickUp token", "", R"(\bpk_\d{4,10}_[A-Z0-9]{32})", "", 40, "pk_%8d_%32U"},
    {"Klaviyo private key", "", R"(\bpk_[a-f0-9]{34}\b)", "", 37, "pk_%34h"},
    {"Asana token", "", R"(\b[0-9]/[0-9]{16}(?:/[0-9]{16})?:[0-9a-f]{32})", "", 50, "2/%16d/%16d:%32h"},
    {"Typeform token", "", R"(\btfp_[A-Za-z0-9_.=-]+)", "", 40, "tfp_%44u_%14u"},
    {"Contentful token", "", R"(\bCFPAT-[A-Za-z0-9_-]+)", "", 40, "CFPAT-%43u"},
    {"HubSpot private app token", "", R"(\bpat-(?:na|eu)1-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12})", "",
     44, "pat-na1-%8h-%4h-%4h-%4h-%12h"},
    {"Salesforce session or access token", "", R"(\b00D[A-Za-z0-9]{12,15}![A-Za-z0-9._]{80,})", "", 96,
     "00D%12a!AQ%94a"},
    {"Dropbox token", "", R"(\bsl\.[A-Za-z0-9_-]+)", "", 100, "sl.%140u"},
    {"Mapbox secret token", "", R"(\bsk\.eyJ[A-Za-z0-9_.-]+)", "", 40, "sk.eyJ%80u.%22u"},
    {"Frame.io token", "", R"(\bfio-u-[A-Za-z0-9_=-]+)", "", 60, "fio-u-%64u"},
    {"Adobe client secret", "", R"(\bp8e-[A-Za-z0-9]+)", "", 36, "p8e-%32a"},
    {"Meta access token", "", R"(\bEAA[A-Za-z0-9]+)", "", 90, "EAAB%150a"},
    {"X (Twitter) bearer token", "", R"(\bA{20,}[A-Za-z0-9%]+)", "", 100, "AAAAAAAAAAAAAAAAAAAAA%80a"},
    {"Instagram access token", "", R"(\bIGQV[A-Za-z0-9_-]+)", "", 100, "IGQVJ%150u"},
    {"Pinterest access token", "", R"(\bpina_[A-Z0-9]+)", "", 40, "pina_%96U"},
    {"TikTok access or refresh token", "", R"(\b(?:act|rft)\.[A-Za-z0-9!*]{40,})", "", 44, "act.%62a"},
    {"Twitch chat token", "", R"(\boauth:[a-z0-9]{30}\b)", "", 36, "oauth:%30l"},
    {"VK access token", "", R"(\bvk1\.a\.[A-Za-z0-9_-]+)", "", 50, "vk1.a.%200u"},
    {"Yandex OAuth token", "", R"(\by0_[A-Za-z0-9_-]{55})", "", 58, "y0_%55u"},
    {"Yandex Cloud API key", "", R"(\bAQVN[A-Za-z0-9_-]{35,38})", "", 39, "AQVN%36u"},
    {"Yandex Cloud IAM token", "", R"(\bt1\.[A-Za-z0-9_-]+=*\.[A-Za-z0-9_-]{86}=*)", "", 90, "t1.%120u.%86u"},
    {"Feishu or Lark bot webhook", R"((?i:open\.(?:feishu\.cn|larksuite\.com))/open-apis/bot/v2/hook/)", R"([A-Za-z0-9-]+)",
     "", 8, "https://open.feishu.cn/open-apis/bot/v2/hook/%8h-%4h-%4h-%4h-%12h"},
    // Wallets: a private key or a seed phrase after its name, and extended private keys.
    {"Wallet private key after its name",
     R"((?i:private[_ -]?key|priv[_ -]?key|wallet[_ -]?key|secret[_ -]?key)["']?[ \t]*[=:][ \t]*["']?)",
     R"((?:0x)?[0-9a-fA-F]{64}\b|[1-9A-HJ-NP-Za-km-z]{86,88}\b)", "", 64, "WALLET_PRIVATE_KEY=0x%64h"},
    {"Wallet seed phrase after its name",
     R"((?i:mnemonic|seed[_ -]?phrase|seed[_ -]?words|recovery[_ -]?phrase)["']?[ \t]*[=:][ \t]*["']?)",
     R"([a-z]{3,8}(?:[ \t]+[a-z]{3,8}){11,23})", "", 40, "MNEMONIC=\"%12w\""},
    {"Extended private key of a wallet", "", R"(\b[xyzt]prv[1-9A-HJ-NP-Za-km-z]{107,108}\b)", "", 111,
     "xprv9s21ZrQH143K%95B"},
    // Tokens of any service.
    {"JSON Web Token", "", R"(\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*\.[A-Za-z0-9_.-]*)", "", 10,
     "eyJ%20u.eyJ%40u.%43u"},
    // The credential is no ordinary word ("Bearer token", "Bearer undefined"): it holds a digit, a
    // sign, an escape or a capital after its first letter, or is longer than any word; a word and
    // '=' is a parameter of a challenge ("Bearer realm=\"api\"").
    {"Bearer token", R"((?i:\bbearer)(?:[ \t\r\n]|%20|%09)+)",
     R"((?:[A-Za-z][a-z]*(?:[A-Z0-9._~+/-]|)" ORLO_VALUE_ESCAPE R"()|[0-9._~+/=-]|)" ORLO_VALUE_ESCAPE
     R"()(?:[A-Za-z0-9._~+/=-]|)" ORLO_VALUE_ESCAPE R"()*|[A-Za-z][a-z]{24,}=*)", "", 1,
     "curl -H 'Authorization: Bearer %40u'"},
    // Signed URLs and query parameters that carry a credential.
    {"Presigned URL signature, credential or session token",
     ORLO_QUERY_START R"((?i:x-(?:amz|goog)-(?:signature|credential|security-token)))" ORLO_QUERY_EQUALS, ORLO_QUERY_VALUE,
     "", 1, "https://b.s3.amazonaws.com/f?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=%64h&x=1"},
    {"Signature or auth in a query", ORLO_QUERY_START R"((?i:signature|auth|code_verifier|oauth_verifier|sentry_key))" ORLO_QUERY_EQUALS,
     ORLO_QUERY_VALUE, "", 1, "https://ada.test/file?auth=%12u&next=1"},
    // An authorization code; a short one is a status ("?code=404").
    {"Code in a query", ORLO_QUERY_START R"((?i:code))" ORLO_QUERY_EQUALS, ORLO_QUERY_VALUE, "", 6,
     "https://ada.test/callback?state=x&code=%40u&next=1"},
    {"AWS signature of a request", R"((?i:\bSignature)=)", R"([0-9a-fA-F]{64}\b)", "", 64,
     "Authorization: AWS4-HMAC-SHA256 Credential=ada/20250101/us-east-1/s3/aws4_request, "
     "SignedHeaders=host;x-amz-date, Signature=%64h"},
    {"Header of a credential", R"((?i:\b(?:ocp-apim-subscription-key|x-functions-key|dd-application-key|x-sentry-auth)))" R"([ \t]*:[ \t]*)",
     R"([^\s,;"']+)", "", 1, "Ocp-Apim-Subscription-Key: %32h"},
    // Credentials in a URL's user info or a command's user option.
    {"User info of a URL whose user holds a quote", R"((?i:\b[a-z][a-z0-9+.-]*)://)",
     R"([^\s/?#@:\[\]"'<>%]*(?:'|%27|%22)[^\s/?#@:\[\]"<>]*:[^\s/?#@\[\]"<>]*)", "@", 1, "https://it%%27s:%12a@host.test/"},
    {"Password of a URL", R"((?i:\b[a-z][a-z0-9+.-]*)://[^\s/?#@:\[\]"'<>]*:)", R"([^\s/?#@\[\]"<>]+)", "@", 1,
     "postgres://ada:%16a@db.test:5432/crm"},
    {"Password of a command's user option", R"((?:^|[ \t])(?:-u|--user)[ \t=]+["']?[^\s:"'/]+:)", R"([^\s"']+)", "", 1,
     "curl -u ada:%16a https://api.test"},
    // A password glued to its option, or after it with a blank where the option takes no other.
    {"Password of a MySQL or MariaDB command", R"((?i:\b(?:mysql(?:dump|admin|import|check|show|binlog|sh)?|mariadb(?:-dump|-admin)?))(?:[ \t]+(?:-[A-Za-oq-z]\S*|--\S+|[^\s-]\S*))*[ \t]+-p)",
     R"([^\s"']+)", "", 1, "mysql -u ada -h db.test -p%16a crm"},
    {"Password in a client's variable", R"(\b(?:PGPASSWORD|REDISCLI_AUTH|SSHPASS)[ \t]*=[ \t]*["']?)", R"([^\s"']+)",
     "", 1, "PGPASSWORD=%16a psql -h db.test -U ada crm"},
    {"Password of sshpass", R"(\bsshpass(?:[ \t]+-[A-Za-oq-z]\S*)*[ \t]+-p[ \t]*["']?)", R"([^\s"']+)", "", 1,
     "sshpass -p '%16a' ssh ada@host.test"},
    // Lines of credential files: .netrc (a login or account before the password, as every entry
    // that carries one has: "the default password is …" is prose), .pgpass, a PuTTY key's
    // private lines.
    {"Password of a .netrc entry",
     R"(\b(?:machine[ \t\r\n]+\S+|default)(?:[ \t\r\n]+port[ \t\r\n]+\S+)*[ \t\r\n]+(?:login|account)[ \t\r\n]+\S+)"
     R"((?:[ \t\r\n]+(?:login|account|port)[ \t\r\n]+\S+)*[ \t\r\n]+password[ \t\r\n]+)",
     R"(\S+)", "", 1, "machine api.test login ada password %16a"},
    {"Password of a .pgpass line", R"((?:^|[\r\n])[A-Za-z0-9.*_-]+:(?:\d{1,5}|\*):[A-Za-z0-9_*.$-]+:[A-Za-z0-9_*.@$-]+:)",
     R"((?:[^\s:\\]|\\.)+)", "", 1, "~/.pgpass:\ndb.test:5432:crm:ada:%16a"},
    {"Password of a .pgpass line quoted in a message",
     R"([^A-Za-z0-9.*_:/@$\\-][A-Za-z0-9.*_-]+:(?:[1-9]\d{0,4}|\*):[A-Za-z0-9_*.$-]+:[A-Za-z0-9_*.@$-]+:)",
     R"((?:[^\s:\\"'<>]|\\.)+)", "", 1, "could not read \"db.test:5432:crm:ada:%16a\" of ~/.pgpass"},
    {"Private lines of a PuTTY key", R"(\bPrivate-Lines:[ \t]*\d+[ \t]*(?:\r?\n|\\r?\\n))",
     R"((?:[A-Za-z0-9+/=]+(?:\r?\n|\\r?\\n|$))+)", "", 16, "Private-Lines: 1\n%64b\nPrivate-MAC: #64h"},
};
// clang-format on

#undef ORLO_QUERY_VALUE
#undef ORLO_VALUE_ESCAPE
#undef ORLO_QUERY_START
#undef ORLO_QUERY_EQUALS

RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // any byte is a character: no text is refused
  o.set_longest_match(true);
  o.set_log_errors(false);
  o.set_max_mem(256 << 20);  // room for the automaton of all rules: it never falls back to a slower search
  return o;
}

std::string whole_pattern(const SecretForm& f) {
  return "(?:" + std::string(f.lead) + ")(?:" + std::string(f.secret) + ")" + RE2::QuoteMeta(f.tail);
}

using automaton::Automaton;
using pattern::Anchor;
using pattern::at_boundary;
using pattern::Bytes;
using pattern::holds;
using pattern::kFold;
using pattern::Lit;

// Every rule, and where each may match. One pass over a window of the text finds the strings of
// all rules' anchors; each rule is then tried where its strings say a match may begin, the first
// try that matches being the match a search from there would find. A try is a run of the rule's
// automaton, a table lookup a byte, which tells where the match ends or that none begins there.
// A rule found once in a long text so costs a try, and a text holding every form a try of each
// where it stands, not a search of each through the text. A rule whose tries fail after reading
// far, or that would be tried in too many places, or that has no anchor or automaton, is searched
// for instead, through the rest of the window (where few rules were found, only if a set of all
// rules finds it there). The windows overlap by more than any rule needs to match (a match that
// runs on is taken whole from where it begins). Matches of different rules may overlap (a key in
// a URL's user info and the URL's password); a match costs a try, with its lead's automaton run
// alongside to find where the secret begins (or a search, then a run of the lead's), and a
// search to take it whole when it reaches the window's end.
class Rules {
 public:
  static constexpr std::size_t kWindow = kFormWindow;
  static constexpr std::size_t kOverlap = kFormWindowOverlap;

  Rules() : set_(options(), RE2::UNANCHORED), slot_of_(kKeys, 0) {
    for (const auto& f : kForms) {
      const std::string one = whole_pattern(f);
      // Each pattern is read once: its anchor and its automaton come from that one tree.
      const auto tree = syntax::read(one);
      const auto lead_tree = f.lead.empty() ? std::nullopt : syntax::read(f.lead);
      rules_.push_back({std::make_unique<RE2>(one, options()),
                        f.lead.empty() ? nullptr : std::make_unique<RE2>(f.lead, options()),
                        tree ? pattern::anchor_of(*tree) : Anchor{}, tree ? Automaton::build(*tree) : nullptr,
                        lead_tree ? Automaton::build(*lead_tree) : nullptr});
      // Without an automaton (the tests build every rule's), a rule is searched for instead.
      if (!tried_by_place(rules_.size() - 1)) unanchored_.push_back(rules_.size() - 1);
      // A rule the engine refused (the tests compile every one) is left out of the set, so that
      // the set's numbers still name the others.
      if (set_.Add(one, nullptr) >= 0) in_set_.push_back(rules_.size() - 1);
    }
    compiled_ = set_.Compile();
    index_anchors();
  }
  Rules(const Rules&) = delete;  // the index points into the rules
  Rules& operator=(const Rules&) = delete;

  // The matches of `text` into `out`. `window_done(upto)`, after each window: those whose
  // secrets begin before `upto` are all there (kUnbounded: the text's last window).
  void find(std::string_view text, std::vector<FormMatch>& out,
            const std::function<void(std::size_t)>& window_done) const {
    Search s{text, out, {}, {}, {}};
    std::vector<std::size_t> tried;
    for (std::size_t from = 0; from < text.size(); from += kWindow) {
      const std::size_t to = std::min(text.size(), from + kWindow + kOverlap);
      tried.clear();
      for (std::size_t r : unanchored_) s.pending.emplace_back(r, from);
      find_starts(s, from, to, tried);
      for (std::size_t r : tried) try_starts(s, r, from, to);
      search_pending(s, from, to, tried.size());
      // Later windows find matches that begin in them, and no secret begins before its match.
      window_done(to == text.size() ? pattern::kUnbounded : from + kWindow);
      if (to == text.size()) break;
    }
  }

 private:
  struct Rule {
    std::unique_ptr<RE2> whole, lead;
    Anchor anchor;
    // The rule's automaton, and its lead's, which tells where the secret of a match begins.
    std::unique_ptr<Automaton> automaton, lead_automaton;
  };

  // Where a match's lead ends is not known yet (kNoMatch: it has none).
  static constexpr std::size_t kLeadUnknown = automaton::kNoMatch - 1;

  // Whether `rule` is tried where its anchor's strings stand; else it is searched for.
  bool tried_by_place(std::size_t rule) const {
    const Rule& r = rules_[rule];
    return !r.anchor.strings.empty() && r.automaton && (!r.lead || r.lead_automaton);
  }

  // What is known of a rule in the window at hand.
  struct Tries {
    std::size_t window = 0;  // the window (its start, plus one) that the rest is of
    std::size_t budget = 0;  // what the places ruled out and the tries that fail may still read
    bool given_up = false;   // the rule is searched for through the window instead
    // Where to try it, and where the match there ends, and its lead, when the glance told it.
    struct Start {
      std::size_t at, end = automaton::kNoMatch, lead_end = kLeadUnknown;
      auto operator<=>(const Start&) const = default;
    };
    std::vector<Start> starts;
  };

  // One text's search.
  struct Search {
    std::string_view text;
    std::vector<FormMatch>& out;
    // Each rule's matches are known up to here, and its tries; made when a first rule is found
    // (a text where none is costs no more).
    std::vector<std::size_t> known;
    std::vector<Tries> tries;
    // The rules to search for through the window, if the set finds them there, and from where.
    std::vector<std::pair<std::size_t, std::size_t>> pending;
  };

  void begin_rules(Search& s) const {
    if (!s.known.empty()) return;
    s.known.assign(rules_.size(), 0);
    s.tries.resize(rules_.size());
  }

  // The two bytes an anchor's string begins with, in lower case: a key of the index.
  static constexpr std::size_t kKeys = 1 << 16;
  // A rule to be tried in more places than this in one window is searched for through it instead.
  static constexpr std::size_t kMaxStarts = kWindow / 4;
  // What the places of a rule ruled out and its tries that fail may read in one window before it
  // is searched for through the rest of it instead: a window costs no more than a search; a try
  // costs this much besides.
  static constexpr std::size_t kFailureBudget = kWindow + kOverlap;
  static constexpr std::size_t kTryCost = 64;
  // How far what follows a place is read when the place is found, and what that costs besides.
  static constexpr std::size_t kGlance = 32;
  static constexpr std::size_t kPlaceCost = 16;
  // A window where more rules than this were found is one where many match.
  static constexpr std::size_t kFewRules = 16;

  // A string of an anchor, with its first four bytes (in lower case when folded) to tell most
  // places that do not hold it at once.
  struct Entry {
    const Lit* lit;
    const Anchor* anchor;
    std::uint32_t rule;
    std::uint32_t head, mask;
    bool folded, longer;  // the string's letters in any case; it has more than four bytes
  };

  static std::uint32_t word_at(const unsigned char* t, std::size_t at, std::size_t size, bool folded) {
    std::uint32_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (!folded && size - at >= 4) {
        std::memcpy(&w, t + at, 4);
        return w;
      }
    }
    for (std::size_t i = 0; i < 4 && at + i < size; ++i)
      w |= std::uint32_t{folded ? kFold[t[at + i]] : t[at + i]} << (8 * i);
    return w;
  }

  void index_anchors() {
    std::vector<std::vector<Entry>> keyed(kKeys);
    for (std::size_t r = 0; r < rules_.size(); ++r) {
      if (!tried_by_place(r)) continue;
      const auto& strings = rules_[r].anchor.strings;
      for (std::size_t l = 0; l < strings.size(); ++l) {
        const std::string& s = strings[l].s;
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        Entry e{
            &strings[l],       &rules_[r].anchor, static_cast<std::uint32_t>(r), word_at(bytes, 0, s.size(), false), 0,
            strings[l].folded, s.size() > 4};
        for (std::size_t i = 0; i < 4 && i < s.size(); ++i) e.mask |= std::uint32_t{0xff} << (8 * i);
        const std::size_t k0 = std::size_t{kFold[bytes[0]]} << 8;
        if (s.size() >= 2) {
          keyed[k0 | kFold[bytes[1]]].push_back(e);
        } else {
          for (std::size_t b = 0; b < 256; ++b) keyed[k0 | b].push_back(e);
        }
      }
    }
    for (std::size_t k = 0; k < kKeys; ++k) {
      if (keyed[k].empty()) continue;
      keys_[k >> 6] |= std::uint64_t{1} << (k & 63);
      Slot slot{static_cast<std::uint32_t>(entries_.size()), 0, {}};
      for (const Entry& e : keyed[k]) {
        const std::string& str = e.lit->s;
        if (str.size() < 3) {
          slot.third.set();
        } else {
          slot.third.set(kFold[static_cast<unsigned char>(str[2])]);
        }
        entries_.push_back(e);
      }
      slot.end = static_cast<std::uint32_t>(entries_.size());
      slot_of_[k] = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(slot);
    }
  }

  // Where rules may match in [from, to): one pass over it for the strings of all anchors.
  // `tried` receives the rules found, each once.
  void find_starts(Search& s, std::size_t from, std::size_t to, std::vector<std::size_t>& tried) const {
    const std::string_view text = s.text;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t p = from; p < to; ++p) {
      const std::size_t key = std::size_t{kFold[t[p]]} << 8 | (p + 1 < text.size() ? kFold[t[p + 1]] : 0);
      if (!(keys_[key >> 6] >> (key & 63) & 1)) continue;
      const Slot& slot = slots_[slot_of_[key]];
      if (!slot.third[p + 2 < text.size() ? kFold[t[p + 2]] : 0]) continue;
      const std::uint32_t raw = word_at(t, p, text.size(), false);
      std::uint32_t folded = 0;
      bool folded_read = false;
      for (std::uint32_t e = slot.begin; e < slot.end; ++e) {
        const Entry& entry = entries_[e];
        if (entry.folded && !folded_read) {
          folded = word_at(t, p, text.size(), true);
          folded_read = true;
        }
        if (((entry.folded ? folded : raw) & entry.mask) != entry.head || (entry.longer && !holds(text, p, *entry.lit)))
          continue;
        // Searched for through the window instead, or known past it (a long match before).
        begin_rules(s);
        const Tries& tries = s.tries[entry.rule];
        if ((tries.window == from + 1 && tries.given_up) || s.known[entry.rule] >= to) continue;
        const Anchor& a = *entry.anchor;
        if (a.back) {
          // Back over the run to the first byte that may begin the match.
          std::size_t q = p;
          while (q > from && a.run[t[q - 1]]) --q;
          if (q > from && a.first[t[q - 1]]) --q;
          for (; q + a.lo <= p; ++q)
            if (a.first[t[q]] && (!a.boundary || at_boundary(text, q))) {
              consider(s, entry.rule, q, from, to, tried);
              break;
            }
        } else {
          for (std::size_t d = a.lo; d <= a.hi && d <= p - from; ++d)
            if (a.begins[t[p - d]] && (!a.boundary || at_boundary(text, p - d)))
              consider(s, entry.rule, p - d, from, to, tried);
        }
      }
    }
    // The text's start, for the rules that may match there without a string (a line of .pgpass):
    // glanced at first, so that a text where no rule is found costs no more.
    if (from == 0)
      for (std::size_t r = 0; r < rules_.size(); ++r) {
        if (!rules_[r].anchor.text_start || !tried_by_place(r)) continue;
        const Automaton::Try t = rules_[r].automaton->longest(text, 0, std::min(to, kGlance));
        if (t.end != automaton::kNoMatch || t.open) consider(s, r, 0, from, to, tried);
      }
  }

  // A place of the window [from, to) where `rule` may match: kept to be tried unless what follows
  // rules a match out. What the places ruled out read counts against the rule's budget for the
  // window; past it, or past too many places, the rule is searched for through the window instead.
  void consider(Search& s, std::size_t rule, std::size_t at, std::size_t from, std::size_t to,
                std::vector<std::size_t>& tried) const {
    begin_rules(s);
    Tries& tries = s.tries[rule];
    if (tries.window != from + 1) {
      tries.window = from + 1;
      tries.budget = kFailureBudget;
      tries.given_up = false;
      tries.starts.clear();
      tried.push_back(rule);
    }
    if (tries.given_up || at < s.known[rule]) return;
    if (tries.starts.size() >= kMaxStarts) return give_up(s, rule, at);
    // A glance at what follows: read further, it would be read again from every place inside a
    // long match found before them. Where the automaton tells within it whether a match begins
    // here and where it ends, the place costs no try later.
    const std::size_t glance_end = std::min(to, at + kGlance);
    std::size_t lead_end = kLeadUnknown;
    const Automaton::Try t = run(rules_[rule], s.text, at, glance_end, lead_end);
    if (t.open && glance_end < to) {
      tries.starts.push_back({at});
    } else if (t.end != automaton::kNoMatch) {
      tries.starts.push_back({at, t.end, lead_end});
    } else if (t.reach + kPlaceCost < tries.budget) {
      tries.budget -= t.reach + kPlaceCost;
    } else {
      give_up(s, rule, at);
    }
  }

  // A try of `r` at `at`, reading up to `to`, with its lead alongside where it has one: `lead_end`
  // is then where the lead of the match ends.
  static Automaton::Try run(const Rule& r, std::string_view text, std::size_t at, std::size_t to,
                            std::size_t& lead_end) {
    if (!r.lead_automaton) return r.automaton->longest(text, at, to);
    return r.automaton->longest(text, at, to, *r.lead_automaton, lead_end);
  }

  // `rule` is searched for through the rest of the window instead of tried, from the first of its
  // places that `at` or a place left to try holds.
  static void give_up(Search& s, std::size_t rule, std::size_t at) {
    Tries& tries = s.tries[rule];
    tries.given_up = true;
    // The places before `at` that are not left to try were told to hold no match.
    for (const auto& start : tries.starts) at = std::min(at, start.at);
    tries.starts.clear();
    s.pending.emplace_back(rule, at);
  }

  // Tries `rule` at each of its places in the window [from, to) in turn, past what is known of
  // it: the first that matches is its next match, as a search from there would find. A try that
  // fails leaves nothing to search again but where the next window may see more of the text.
  void try_starts(Search& s, std::size_t rule, std::size_t from, std::size_t to) const {
    const Rule& r = rules_[rule];
    const Anchor& a = r.anchor;
    Tries& tries = s.tries[rule];
    auto& starts = tries.starts;
    if (tries.given_up) return;
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    const std::size_t next_from = from + kWindow;
    const auto* t = reinterpret_cast<const unsigned char*>(s.text.data());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (auto [at, told_end, lead_end] : starts) {
      if (at < s.known[rule]) {
        if (!a.back) continue;
        // A match of the rule ended inside the run: the run's next byte that may begin a match,
        // which then ends where one from the run's start would.
        std::size_t end = at + 1;
        while (end < to && a.run[t[end]]) ++end;
        at = s.known[rule];
        while (at + a.lo <= end && !(a.first[t[at]] && (!a.boundary || at_boundary(s.text, at)))) ++at;
        if (at + a.lo > end) continue;
        told_end = automaton::kNoMatch;
      }
      if (told_end != automaton::kNoMatch) {
        take(s, rule, at, told_end, to, lead_end);
        continue;
      }
      // A try reads no further than what the rule may still read in the window.
      const std::size_t stop = tries.budget >= to - at ? to : at + tries.budget;
      lead_end = kLeadUnknown;
      const Automaton::Try tried = run(r, s.text, at, stop, lead_end);
      if (tried.end != automaton::kNoMatch && (!tried.open || stop == to)) {
        take(s, rule, at, tried.end, to, lead_end);
        continue;
      }
      const std::size_t cost = tried.reach + kTryCost;
      if ((tried.open && stop < to) || cost > tries.budget) {
        s.pending.emplace_back(rule, at);
        break;
      }
      tries.budget -= cost;
      if (at < next_from) s.known[rule] = at + 1;
    }
    starts.clear();
  }

  // The rules without an anchor, and those tried in too many places or whose tries read too
  // far, searched for through the window if the set finds them there. The set is run only then,
  // and only where few rules were found (`found_rules`): where many match its automaton is slow,
  // some 40 ns a byte, and each rule is searched for instead.
  void search_pending(Search& s, std::size_t from, std::size_t to, std::size_t found_rules) const {
    if (s.pending.empty()) return;
    begin_rules(s);
    // Where the first is searched for from: no rule is left to search before it.
    std::size_t first = to;
    for (const auto& [r, pos] : s.pending) first = std::min(first, std::max(from, pos));
    std::vector<int> present;
    RE2::Set::ErrorInfo info{};
    std::vector<char> found(rules_.size(), 0);
    if (found_rules > kFewRules) {
      std::fill(found.begin(), found.end(), 1);
    } else if (compiled_ && set_.Match(re2::StringPiece(s.text.data() + first, to - first), &present, &info)) {
      for (int r : present) found[in_set_[static_cast<std::size_t>(r)]] = 1;
    } else if (!compiled_ || info.kind != RE2::Set::kNoError) {
      // The set cannot say (it did not compile, or its automaton ran out of memory): every rule
      // is searched for rather than none.
      std::fill(found.begin(), found.end(), 1);
    }
    for (const auto& [r, pos] : s.pending)
      if (found[r]) search(s, r, pos, to);
    s.pending.clear();
  }

  // The matches of `rule` that begin in [pos, to), searched for.
  void search(Search& s, std::size_t rule, std::size_t pos, std::size_t to) const {
    const re2::StringPiece whole(s.text.data(), s.text.size());
    pos = std::max(pos, s.known[rule]);
    while (pos < to) {
      re2::StringPiece m;
      if (!rules_[rule].whole->Match(whole, pos, to, RE2::UNANCHORED, &m, 1)) break;
      const std::size_t begin = static_cast<std::size_t>(m.data() - s.text.data());
      take(s, rule, begin, begin + m.size(), to);
      pos = s.known[rule];
    }
  }

  // The match of `rule` at [begin, end), found in a window that ends at `to`; `lead_end`, when
  // known, is where its lead ends.
  void take(Search& s, std::size_t rule, std::size_t begin, std::size_t end, std::size_t to,
            std::size_t lead_end = kLeadUnknown) const {
    const Rule& r = rules_[rule];
    const SecretForm& f = kForms[rule];
    const re2::StringPiece whole(s.text.data(), s.text.size());
    re2::StringPiece m;
    // Cut at the window's end: the whole match from where it begins.
    if (end == to && to < s.text.size() && r.whole->Match(whole, begin, s.text.size(), RE2::ANCHOR_START, &m, 1)) {
      end = begin + m.size();
      lead_end = kLeadUnknown;
    }
    s.known[rule] = end > begin ? end : begin + 1;
    // The secret begins where the longest match of the lead from the match's start ends.
    std::size_t secret_begin = begin;
    if (r.lead && lead_end != kLeadUnknown) {
      if (lead_end != automaton::kNoMatch) secret_begin = lead_end;
    } else if (r.lead_automaton) {
      if (const Automaton::Try t = r.lead_automaton->longest(s.text, begin, end); t.end != automaton::kNoMatch)
        secret_begin = t.end;
    } else if (r.lead && r.lead->Match(whole, begin, end, RE2::ANCHOR_START, &m, 1)) {
      secret_begin = begin + m.size();
    }
    const std::size_t secret_end = end - f.tail.size();
    // A secret too short to tell from a word is left.
    if (secret_end <= secret_begin || secret_end - secret_begin < f.shortest) return;
    s.out.push_back({begin, secret_begin, secret_end, end, rule});
  }

  std::vector<Rule> rules_;
  std::vector<std::size_t> unanchored_;  // the rules without an anchor or an automaton
  RE2::Set set_;
  std::vector<std::size_t> in_set_;  // the set's number → the rule
  bool compiled_ = false;
  // The anchors' strings by their first two bytes: a bit of keys_ for each key that has any, and
  // its slot, with the strings' third bytes (in lower case).
  struct Slot {
    std::uint32_t begin, end;  // in entries_
    Bytes third;
  };
  std::array<std::uint64_t, kKeys / 64> keys_{};
  std::vector<std::uint32_t> slot_of_;
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

const Rules& rules() {
  static const Rules r;
  return r;
}

}  // namespace

std::span<const SecretForm> secret_forms() { return kForms; }

namespace {

bool by_secret(const FormMatch& a, const FormMatch& b) { return a.secret_begin < b.secret_begin; }

}  // namespace

std::vector<FormMatch> find_secret_forms(std::string_view text) {
  std::vector<FormMatch> out;
  for_each_secret_form(
      text, [&](std::span<const FormMatch> matches) { out.insert(out.end(), matches.begin(), matches.end()); });
  return out;
}

void for_each_secret_form(std::string_view text, const std::function<void(std::span<const FormMatch>)>& take) {
  std::vector<FormMatch> out;
  rules().find(text, out, [&](std::size_t upto) {
    if (!std::is_sorted(out.begin(), out.end(), by_secret)) std::sort(out.begin(), out.end(), by_secret);
    const auto found =
        std::partition_point(out.begin(), out.end(), [&](const FormMatch& m) { return m.secret_begin < upto; });
    take(std::span<const FormMatch>(out.data(), static_cast<std::size_t>(found - out.begin())));
    out.erase(out.begin(), found);
  });
}

}  // namespace orlo::account
