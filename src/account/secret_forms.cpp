#include "account/secret_forms.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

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
    {"Portainer access token", "", R"(\bptr_[A-Za-z0-9+/=]+)", "", 40, "ptr_%44b"},
    // Models and their services.
    {"OpenAI, Anthropic, OpenRouter and DeepSeek key", "", R"(\bsk-[A-Za-z0-9_-]+)", "", 19, "sk-ant-api03-%93u-%6a"},
    {"ElevenLabs key", "", R"(\bsk_[a-f0-9]{48}\b)", "", 51, "sk_%48h"},
    {"Groq key", "", R"(\bgsk_[A-Za-z0-9]+)", "", 40, "gsk_%52a"},
    {"Replicate token", "", R"(\br8_[A-Za-z0-9]+)", "", 30, "r8_%37a"},
    {"Perplexity key", "", R"(\bpplx-[A-Za-z0-9]+)", "", 40, "pplx-%48a"},
    {"xAI key", "", R"(\bxai-[A-Za-z0-9]+)", "", 50, "xai-%80a"},
    {"LangSmith key", "", R"(\blsv2_(?:pt|sk)_[a-f0-9]{32}_[a-f0-9]{10})", "", 51, "lsv2_pt_%32h_%10h"},
    {"Pinecone key", "", R"(\bpcsk_[A-Za-z0-9_]+)", "", 40, "pcsk_%6a_%63a"},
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

// Where a rule's matches can begin, read from its pattern: most begin with one of a few strings
// ("ghp_", "AKIA", "https://"), or hold one a known number of bytes after their start ("Q~" four
// bytes in), so that a rule is tried only there rather than searched for through the text.

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

std::size_t plus(std::size_t a, std::size_t b) { return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b; }
std::size_t times(std::size_t a, std::size_t n) {
  if (a == 0 || n == 0) return 0;
  return a == kUnbounded || n == kUnbounded ? kUnbounded : a * n;
}

using Bytes = std::bitset<256>;

constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return f;
}();

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// RE2's word characters, those of \b.
bool is_word(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }
bool at_boundary(std::string_view text, std::size_t at) {
  const bool before = at > 0 && is_word(static_cast<unsigned char>(text[at - 1]));
  const bool after = at < text.size() && is_word(static_cast<unsigned char>(text[at]));
  return before != after;
}

// A string that a part of a pattern matches, and what must hold where it begins.
struct Lit {
  std::string s;            // in lower case when `folded`
  bool folded = false;      // in any case of its letters
  bool boundary = false;    // a word boundary (\b) before it
  bool text_start = false;  // only at the text's start (^)
  bool assertion = false;   // an empty string that only some places hold (\b, $)
  bool operator==(const Lit&) const = default;
  // The empty string that every place holds: what an optional part matches when left out.
  bool free() const { return s.empty() && !boundary && !text_start && !assertion; }
};

// What a part of a pattern matches: one of a few strings, or else a run of bytes of a class whose
// length lies within bounds.
struct Piece {
  std::vector<Lit> lits;  // none: a run
  std::size_t min = 0, max = 0;
  Bytes bytes;          // the bytes it may hold
  bool strings = false;  // it is one of its strings, each of a byte or more, wherever it stands

  // It reads no byte (\b, or an empty group).
  bool empty() const { return !lits.empty() && max == 0; }
};

bool holds(std::string_view text, std::size_t at, const Lit& l) {
  if (at > text.size() || text.size() - at < l.s.size()) return false;
  if (!l.folded) return text.compare(at, l.s.size(), l.s) == 0;
  for (std::size_t i = 0; i < l.s.size(); ++i)
    if (kFold[static_cast<unsigned char>(text[at + i])] != static_cast<unsigned char>(l.s[i])) return false;
  return true;
}

Piece of_lits(std::vector<Lit> lits) {
  Piece p;
  p.min = kUnbounded;
  for (const Lit& l : lits) {
    p.min = std::min(p.min, l.s.size());
    p.max = std::max(p.max, l.s.size());
    for (unsigned char c : l.s) {
      p.bytes.set(c);
      if (l.folded && is_letter(c)) p.bytes.set(c ^ 0x20);
    }
  }
  p.strings = std::none_of(lits.begin(), lits.end(), [](const Lit& l) { return l.s.empty() || l.text_start; });
  p.lits = std::move(lits);
  return p;
}

Piece of_run(const Bytes& bytes, std::size_t min, std::size_t max) {
  Piece p;
  p.min = min;
  p.max = max;
  p.bytes = bytes;
  return p;
}

// The pieces taken as one run.
Piece collapse(const std::vector<Piece>& pieces) {
  if (pieces.size() == 1) return pieces[0];
  Piece p = of_run({}, 0, 0);
  for (const Piece& q : pieces) {
    p.min = plus(p.min, q.min);
    p.max = plus(p.max, q.max);
    p.bytes |= q.bytes;
  }
  return p;
}

// At most this many strings stand for one piece; a class of more bytes is a run.
constexpr std::size_t kMaxLits = 64;
constexpr std::size_t kMaxClassLits = 8;
// Strings of this many bytes are rare enough in a text to be looked for; longer ones are no rarer.
constexpr std::size_t kAnchorBytes = 4;

// The strings of `a` followed by those of `b`; false when they are too many.
bool product(const std::vector<Lit>& a, const std::vector<Lit>& b, std::vector<Lit>& out) {
  if (a.size() * b.size() > kMaxLits) return false;
  out.clear();
  for (const Lit& x : a)
    for (const Lit& y : b) {
      Lit l = x.s.empty() ? y : x;
      if (x.s.empty()) {
        l.boundary = x.boundary || y.boundary;
        l.text_start = x.text_start || y.text_start;
        l.assertion = x.assertion || y.assertion;
      }
      l.s = x.s + y.s;
      l.folded = x.folded || y.folded;
      if (l.folded)
        for (char& c : l.s) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(std::move(l));
    }
  return true;
}

// Reads the part of RE2's syntax that the table uses into pieces: strings, classes, groups of
// branches, repetitions. What it does not know (another flag, a back-reference) ends the reading:
// the pieces read until then still begin every match.
class PatternReader {
 public:
  explicit PatternReader(std::string_view pattern) : p_(pattern) {}

  // The pieces from the pattern's start, and whether they are the whole pattern.
  std::pair<std::vector<Piece>, bool> read() {
    std::vector<Piece> pieces;
    const bool whole = sequence(false, pieces) && i_ == p_.size();
    return {std::move(pieces), whole};
  }

 private:
  // The pieces of one branch, up to its '|' or ')'; false when the reading stopped inside it (it
  // then goes on after the branch).
  bool sequence(bool folded, std::vector<Piece>& out) {
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      std::vector<Piece> atom;
      const std::size_t start = i_;
      bool whole = this->atom(folded, atom);
      if (!whole) {
        // Past the atom as written, wherever its reading stopped.
        i_ = start;
        skip_atom();
        // What was read of a part that is repeated or optional need not begin the match.
        if (!quantifier_follows())
          for (auto& piece : atom) append(out, std::move(piece));
        skip_branch();
        return false;
      }
      std::size_t lo = 1, hi = 1;
      if (!quantifier(lo, hi)) {
        skip_branch();
        return false;
      }
      for (auto& piece : repeated(std::move(atom), lo, hi)) append(out, std::move(piece));
    }
    return true;
  }

  // Strings after strings are joined to them while that makes them longer at no cost (a single
  // string after them) or while they are too short to be found quickly.
  static void append(std::vector<Piece>& out, Piece piece) {
    std::vector<Lit> joined;
    if (!piece.lits.empty() && !out.empty() && !out.back().lits.empty() &&
        (piece.lits.size() == 1 || out.back().min < kAnchorBytes) && product(out.back().lits, piece.lits, joined)) {
      out.back() = of_lits(std::move(joined));
      return;
    }
    out.push_back(std::move(piece));
  }

  // The pieces of an atom repeated from lo to hi times (kUnbounded: without end).
  static std::vector<Piece> repeated(std::vector<Piece> atom, std::size_t lo, std::size_t hi) {
    if (lo == 1 && hi == 1) return atom;
    const Piece one = collapse(atom);
    if (!one.lits.empty() && lo == 0 && hi == 1) {  // optional strings: they or nothing
      std::vector<Lit> lits = one.lits;
      if (std::none_of(lits.begin(), lits.end(), [](const Lit& l) { return l.free(); })) lits.push_back(Lit{});
      return {of_lits(std::move(lits))};
    }
    std::vector<Piece> out;
    std::size_t done = 0;
    if (!one.lits.empty() && lo > 0) {  // the strings as often as they must stand, then a run of the rest
      std::vector<Lit> lits = one.lits, next;
      for (done = 1; done < lo && product(lits, one.lits, next); ++done) lits = next;
      out.push_back(of_lits(std::move(lits)));
    }
    if (done < hi) {
      const std::size_t rest_hi = hi == kUnbounded ? kUnbounded : hi - done;
      out.push_back(of_run(one.bytes, times(one.min, lo - done), times(one.max, rest_hi)));
    }
    return out;
  }

  bool quantifier_follows() const {
    return i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '{');
  }

  // The repetition after an atom, if any; false when it is not read here.
  bool quantifier(std::size_t& lo, std::size_t& hi) {
    if (i_ >= p_.size()) return true;
    switch (p_[i_]) {
      case '?': lo = 0, hi = 1; break;
      case '*': lo = 0, hi = kUnbounded; break;
      case '+': lo = 1, hi = kUnbounded; break;
      case '{': {
        std::size_t j = i_ + 1;
        if (!number(j, lo)) return false;
        hi = lo;
        if (j < p_.size() && p_[j] == ',') {
          ++j;
          hi = kUnbounded;
          if (j < p_.size() && p_[j] != '}' && !number(j, hi)) return false;
        }
        if (j >= p_.size() || p_[j] != '}' || hi < lo) return false;
        i_ = j;
        break;
      }
      default: return true;
    }
    ++i_;
    if (i_ < p_.size() && p_[i_] == '?') ++i_;  // a lazy repetition matches the same strings
    return true;
  }

  bool number(std::size_t& j, std::size_t& n) const {
    const std::size_t start = j;
    n = 0;
    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9' && j - start < 6) n = n * 10 + (p_[j++] - '0');
    return j > start;
  }

  // One atom: a character, an escape, a class or a group; false when it is not read whole.
  bool atom(bool folded, std::vector<Piece>& out) {
    const char c = p_[i_];
    if (c == '(') return group(folded, out);
    if (c == '*' || c == '+' || c == '?' || c == '{') return false;
    ++i_;
    if (c == '[') return klass(folded, out);
    if (c == '.') {
      Bytes any;
      any.set().reset('\n');
      out.push_back(of_run(any, 1, 1));
      return true;
    }
    if (c == '^') return out.push_back(of_lits({Lit{.text_start = true}})), true;
    if (c == '$') return out.push_back(of_lits({Lit{.assertion = true}})), true;
    if (c == '\\') return escape(folded, out);
    if (folded && static_cast<unsigned char>(c) >= 0x80) return false;  // RE2 folds Latin-1's letters too
    out.push_back(of_lits({letter(c, folded)}));
    return true;
  }

  static Lit letter(char c, bool folded) {
    const bool fold = folded && is_letter(static_cast<unsigned char>(c));
    return Lit{.s = std::string(1, fold ? static_cast<char>(kFold[static_cast<unsigned char>(c)]) : c), .folded = fold};
  }

  bool escape(bool folded, std::vector<Piece>& out) {
    if (i_ >= p_.size()) return false;
    const char e = p_[i_++];
    if (e == 'b') return out.push_back(of_lits({Lit{.boundary = true}})), true;
    if (e == 'B') return out.push_back(of_lits({Lit{.assertion = true}})), true;
    if (e == 'A') return out.push_back(of_lits({Lit{.text_start = true}})), true;
    Bytes bytes;
    if (class_escape(e, bytes)) return out.push_back(of_run(bytes, 1, 1)), true;
    char c = 0;
    if (!char_escape(e, c)) return false;
    out.push_back(of_lits({letter(c, folded)}));
    return true;
  }

  // \d, \s, \w and their complements.
  static bool class_escape(char e, Bytes& bytes) {
    const char lower = static_cast<char>(kFold[static_cast<unsigned char>(e)]);
    if (lower != 'd' && lower != 's' && lower != 'w') return false;
    for (int c = 0; c < 256; ++c) {
      const bool in = lower == 'd'   ? (c >= '0' && c <= '9')
                      : lower == 's' ? (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ')
                                     : is_word(static_cast<unsigned char>(c));
      bytes[c] = in != (e != lower);
    }
    return true;
  }

  // A character written with a backslash: punctuation, or a control's letter.
  static bool char_escape(char e, char& c) {
    switch (e) {
      case 't': c = '\t'; return true;
      case 'n': c = '\n'; return true;
      case 'r': c = '\r'; return true;
      case 'f': c = '\f'; return true;
      case 'v': c = '\v'; return true;
      default:
        if (is_word(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80) return false;
        c = e;
        return true;
    }
  }

  // [...] after its '['.
  bool klass(bool folded, std::vector<Piece>& out) {
    Bytes bytes;
    const bool negated = i_ < p_.size() && p_[i_] == '^';
    if (negated) ++i_;
    bool first = true;
    for (;;) {
      if (i_ >= p_.size()) return false;
      char c = p_[i_];
      if (c == ']' && !first) break;
      first = false;
      ++i_;
      if (c == '[' && i_ < p_.size() && p_[i_] == ':') return false;  // [:alpha:]
      if (c == '\\') {
        if (i_ >= p_.size()) return false;
        const char e = p_[i_++];
        Bytes escaped;
        if (class_escape(e, escaped)) {
          bytes |= escaped;
          continue;
        }
        if (!char_escape(e, c)) return false;
      }
      unsigned char to = static_cast<unsigned char>(c);
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        char d = p_[i_++];
        if (d == '\\' && (i_ >= p_.size() || !char_escape(p_[i_++], d))) return false;
        to = static_cast<unsigned char>(d);
        if (to < static_cast<unsigned char>(c)) return false;
      }
      for (unsigned b = static_cast<unsigned char>(c); b <= to; ++b) bytes.set(b);
    }
    ++i_;  // ']'
    if (folded && (bytes >> 0x80).any()) return false;  // RE2 folds Latin-1's letters too
    if (folded)
      for (int c = 0; c < 256; ++c)
        if (bytes[c] && is_letter(static_cast<unsigned char>(c))) bytes.set(c ^ 0x20);
    if (negated) bytes.flip();
    if (bytes.count() > kMaxClassLits) return out.push_back(of_run(bytes, 1, 1)), true;
    std::vector<Lit> lits;
    for (int c = 0; c < 256; ++c)
      if (bytes[c]) lits.push_back(Lit{.s = std::string(1, static_cast<char>(c))});
    out.push_back(of_lits(std::move(lits)));
    return !out.back().lits.empty();
  }

  // (?:...), (?i:...) or (...), as pieces: a group of one branch stands for its pieces.
  bool group(bool folded, std::vector<Piece>& out) {
    ++i_;  // '('
    if (i_ < p_.size() && p_[i_] == '?') {
      if (p_.compare(i_, 2, "?:") == 0) {
        i_ += 2;
      } else if (p_.compare(i_, 3, "?i:") == 0) {
        i_ += 3;
        folded = true;
      } else {
        return false;  // another flag
      }
    }
    std::vector<std::vector<Piece>> branches;
    bool whole = true;
    for (;;) {
      branches.emplace_back();
      whole = sequence(folded, branches.back()) && whole;
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      break;
    }
    if (i_ >= p_.size()) return false;
    ++i_;  // ')'
    if (branches.size() == 1) {
      for (auto& piece : branches[0]) out.push_back(std::move(piece));
      return whole;
    }
    // Branches of strings alone are one piece of them all.
    auto lone_lits = [](const std::vector<Piece>& b) { return b.empty() || (b.size() == 1 && !b[0].lits.empty()); };
    if (whole && std::all_of(branches.begin(), branches.end(), lone_lits)) {
      std::vector<Lit> lits;
      for (const auto& b : branches)
        for (const Lit& l : b.empty() ? std::vector<Lit>{Lit{}} : b[0].lits)
          if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
      out.push_back(of_lits(std::move(lits)));
      return true;
    }
    // Branches that each begin with strings: those strings, then what follows them in any branch.
    auto begins_with_lits = [](const std::vector<Piece>& b) { return !b.empty() && !b[0].lits.empty(); };
    if (std::all_of(branches.begin(), branches.end(), begins_with_lits)) {
      std::vector<Lit> lits;
      std::size_t first_min = kUnbounded, first_max = 0, rest_min = kUnbounded, rest_max = 0;
      Piece rest = of_run({}, 0, 0);
      for (const auto& b : branches) {
        for (const Lit& l : b[0].lits)
          if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
        const std::vector<Piece> after(b.begin() + 1, b.end());
        const Piece tail = after.empty() ? of_run({}, 0, 0) : collapse(after);
        first_min = std::min(first_min, b[0].min);
        first_max = std::max(first_max, b[0].max);
        rest_min = std::min(rest_min, plus(b[0].min, tail.min));
        rest_max = std::max(rest_max, plus(b[0].max, tail.max));
        rest.bytes |= tail.bytes;
      }
      if (lits.size() > kMaxLits) return false;
      out.push_back(of_lits(std::move(lits)));
      if (!whole) return false;
      // Lengths of the whole branches, less what the strings took at most and at least.
      rest.min = rest_min >= first_max ? rest_min - first_max : 0;
      rest.max = rest_max == kUnbounded ? kUnbounded : rest_max - first_min;
      if (rest.max > 0) out.push_back(rest);
      return true;
    }
    if (!whole) return false;
    Piece any = of_run({}, kUnbounded, 0);
    for (const auto& b : branches) {
      const Piece p = b.empty() ? of_run({}, 0, 0) : collapse(b);
      any.min = std::min(any.min, p.min);
      any.max = std::max(any.max, p.max);
      any.bytes |= p.bytes;
    }
    out.push_back(any);
    return true;
  }

  // Past the end of the branch at i_ (its '|' or ')' is left), or of the group begun before i_.
  void skip_branch() {
    for (int depth = 0; i_ < p_.size(); ++i_) {
      const char c = p_[i_];
      if (c == '\\') {
        ++i_;
      } else if (c == '[') {
        skip_class();
        --i_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' || c == '|') {
        if (depth == 0) return;
        if (c == ')') --depth;
      }
    }
  }
  void skip_atom() {
    if (i_ >= p_.size()) return;
    if (p_[i_] == '(') {
      ++i_;
      skip_group();
    } else if (p_[i_] == '[') {
      skip_class();
    } else {
      i_ += p_[i_] == '\\' ? 2 : 1;
    }
    i_ = std::min(i_, p_.size());
  }
  void skip_group() {
    skip_branch();
    while (i_ < p_.size() && p_[i_] == '|') {
      ++i_;
      skip_branch();
    }
    if (i_ < p_.size()) ++i_;
  }
  void skip_class() {
    ++i_;  // '['
    if (i_ < p_.size() && p_[i_] == '^') ++i_;
    if (i_ < p_.size() && p_[i_] == ']') ++i_;
    for (; i_ < p_.size() && p_[i_] != ']'; ++i_)
      if (p_[i_] == '\\') ++i_;
    if (i_ < p_.size()) ++i_;
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

// Where a rule is tried: every match holds one of `strings` between `lo` and `hi` bytes after its
// start, or begins at the text's start. Strings after a run of any length (a URL's scheme before
// "://") are read back from: the match begins at the run's first byte that may begin it.
struct Anchor {
  std::vector<Lit> strings;  // none: the rule is searched for instead
  std::size_t lo = 0, hi = 0;
  bool boundary = false;    // a match begins at a word boundary
  bool text_start = false;  // or at the text's start, without a string
  bool back = false;        // the strings follow a byte of `first`, then a run of bytes of `run`
  Bytes first, run;
  // The pieces of the rule, to tell where a try would fail without running it (when `whole`, they
  // are all of it), and the bytes any of them may hold.
  std::vector<Piece> pieces;
  bool whole = false;
  Bytes bytes;
};

Anchor anchor_of(std::string_view pattern) {
  Anchor a;
  std::tie(a.pieces, a.whole) = PatternReader(pattern).read();
  const auto& pieces = a.pieces;
  for (const Piece& p : pieces) a.bytes |= p.bytes;
  if (!a.whole) a.bytes.set();
  if (pieces.empty()) return a;
  a.boundary = !pieces[0].lits.empty() &&
               std::all_of(pieces[0].lits.begin(), pieces[0].lits.end(), [](const Lit& l) { return l.boundary; });
  // The pieces' strings that are found quickest: the longest (up to kAnchorBytes), at the fewest
  // distances from the start, fewest.
  std::size_t lo = 0, hi = 0;
  std::tuple<std::size_t, std::size_t, bool, std::size_t> best{0, 0, false, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // A match may have nothing here: no string of it is in every match.
    const bool usable = !p.lits.empty() && std::none_of(p.lits.begin(), p.lits.end(), [](const Lit& l) {
      return l.s.empty() && !l.text_start;
    });
    std::vector<Lit> found;
    bool text_start = false;
    std::size_t shortest = kUnbounded;
    for (const Lit& l : usable ? p.lits : std::vector<Lit>{}) {
      if (l.text_start) {
        text_start = true;
      } else {
        found.push_back(l);
        shortest = std::min(shortest, l.s.size());
      }
    }
    // A byte, a run of any length, then the strings, whose first byte ends the run.
    bool back = false;
    if (hi == kUnbounded && !found.empty()) {
      std::size_t k = 0;
      while (k < i && pieces[k].empty()) ++k;  // \b
      back = i == k + 2 && pieces[k].lits.empty() && pieces[k].min == 1 && pieces[k].max == 1 &&
             pieces[k + 1].lits.empty() && pieces[k + 1].min <= 1;
      for (const Lit& l : found) {
        const auto c = static_cast<unsigned char>(l.s[0]);
        back = back && !pieces[k + 1].bytes[c] && !(l.folded && is_letter(c) && pieces[k + 1].bytes[c ^ 0x20]);
      }
      if (back) {
        a.first = pieces[k].bytes;
        a.run = pieces[k + 1].bytes;
      }
    }
    if (!found.empty() && (hi != kUnbounded || back)) {
      const std::tuple<std::size_t, std::size_t, bool, std::size_t> score{
          std::min(shortest, kAnchorBytes), back ? 0 : kUnbounded - (hi - lo), !back, kUnbounded - found.size()};
      if (score > best) {
        best = score;
        a.strings = std::move(found);
        a.lo = lo;
        a.hi = hi;
        a.text_start = text_start;
        a.back = back;
      }
    }
    lo = plus(lo, p.min);
    hi = plus(hi, p.max);
  }
  return a;
}

// What a try of a rule at `at`, in a window that ends at `to`, would do, as far as the rule's
// pieces tell: they are followed through the text while each piece's end is told by the bytes
// (its strings stand there, or its run stops at a byte it cannot hold and that the next piece's
// strings cannot begin with). A try may match only where they do not fail; `reach` is how far
// it would read (up to `cap`).
struct Forecast {
  bool may_match;
  std::size_t reach;
};

Forecast forecast(const Anchor& a, std::string_view text, std::size_t at, std::size_t to, std::size_t cap) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto& pieces = a.pieces;
  std::size_t p = at;
  auto next_consuming = [&](std::size_t i) {
    while (i < pieces.size() && pieces[i].empty()) ++i;
    return i;
  };
  for (std::size_t i = next_consuming(0); i < pieces.size(); i = next_consuming(i + 1)) {
    const Piece& piece = pieces[i];
    if (!piece.lits.empty()) {
      // The strings that stand here (an empty one always may, for what it asserts is not checked).
      std::size_t len = kUnbounded;
      bool several = false;
      const unsigned char here = p < to ? kFold[t[p]] : 0;
      for (const Lit& l : piece.lits) {
        if (l.text_start && p != 0) continue;
        if (!l.s.empty() && (kFold[static_cast<unsigned char>(l.s[0])] != here || p + l.s.size() > to || !holds(text, p, l)))
          continue;
        several = several || (len != kUnbounded && len != l.s.size());
        len = std::min(len, l.s.size());
      }
      if (len == kUnbounded) return {false, p - at + 1};
      if (several) break;
      p += len;
      if (next_consuming(i + 1) == pieces.size() && a.whole) return {true, p - at + 1};
      continue;
    }
    const std::size_t stop = piece.max == kUnbounded || piece.max > to - p ? to : p + piece.max;
    std::size_t e = p;
    while (e < stop && e - at <= cap && piece.bytes[t[e]]) ++e;
    if (e - p < piece.min) return {false, e - at + 1};
    const std::size_t next = next_consuming(i + 1);
    if (next == pieces.size()) {
      if (a.whole) return {true, e - at + 1};  // the run ends the match
      p = e;
      break;
    }
    if (piece.min == piece.max) {
      p += piece.min;
      continue;
    }
    // The run ends where the next piece's strings begin, if none of them may begin with a byte of it.
    const Piece& after = pieces[next];
    bool told = after.strings;
    for (const Lit& l : after.lits) {
      const auto c = static_cast<unsigned char>(l.s.empty() ? 0 : l.s[0]);
      told = told && !piece.bytes[c] && !(l.folded && is_letter(c) && piece.bytes[c ^ 0x20]);
    }
    if (!told) break;
    p = e;
  }
  // Past what the pieces tell: as far as bytes that the rule may hold go.
  std::size_t e = p;
  while (e < to && e - at <= cap && a.bytes[t[e]]) ++e;
  return {true, e - at + 1};
}

// Every rule, and where each may match. One pass over a window of the text finds the strings of
// all rules' anchors; each rule is then tried where its strings say a match may begin (when what
// follows does not rule it out), the first try that matches being the match a search from there
// would find. A rule found once in a long text so costs a try, and a text holding every form a try
// of each where it stands, not a search of each through the text. A rule whose tries fail after
// reading far, or that would be tried in too many places, or that has no anchor, is searched for
// instead, through the rest of the window; a set of the rules without an anchor says in which
// windows. The windows overlap by more than any rule needs to match (a match that runs on is taken
// whole from where it begins). Matches of different rules may overlap (a key in a URL's user info
// and the URL's password); a match costs a try (or a search), one more to find its lead's end,
// and one to take it whole when it reaches the window's end.
class Rules {
 public:
  static constexpr std::size_t kWindow = kFormWindow;
  static constexpr std::size_t kOverlap = kFormWindowOverlap;

  Rules() : set_(options(), RE2::UNANCHORED), slot_of_(kKeys, 0) {
    for (const auto& f : kForms) {
      const std::string one = whole_pattern(f);
      rules_.push_back({std::make_unique<RE2>(one, options()),
                        f.lead.empty() ? nullptr : std::make_unique<RE2>(f.lead, options()), anchor_of(one)});
      if (rules_.back().anchor.strings.empty()) unanchored_.push_back(rules_.size() - 1);
      // A rule the engine refused (the tests compile every one) is left out of the set, so that
      // the set's numbers still name the others.
      if (set_.Add(one, nullptr) >= 0) in_set_.push_back(rules_.size() - 1);
    }
    compiled_ = set_.Compile();
    index_anchors();
  }

  void find(std::string_view text, std::vector<FormMatch>& out) const {
    Search s{text, out, std::vector<std::size_t>(rules_.size(), 0), std::vector<std::vector<std::size_t>>(rules_.size()),
             {}, {}};
    std::vector<std::size_t> tried;
    for (std::size_t from = 0; from < text.size(); from += kWindow) {
      const std::size_t to = std::min(text.size(), from + kWindow + kOverlap);
      tried.clear();
      s.pending = unanchored_;
      find_starts(s, from, to, tried);
      for (std::size_t r : tried) try_starts(s, r, from, to);
      search_pending(s, from, to);
      if (to == text.size()) break;
    }
  }

 private:
  struct Rule {
    std::unique_ptr<RE2> whole, lead;
    Anchor anchor;
  };

  // One text's search.
  struct Search {
    std::string_view text;
    std::vector<FormMatch>& out;
    std::vector<std::size_t> known;                // each rule's matches are known up to here
    std::vector<std::vector<std::size_t>> starts;  // where each rule is tried in the window at hand
    // The rules to search for through the window, if the set finds them there, and from where.
    std::vector<std::size_t> pending;
    std::vector<std::pair<std::size_t, std::size_t>> pending_from;
  };

  // The two bytes an anchor's string begins with, in lower case: a key of the index.
  static constexpr std::size_t kKeys = 1 << 16;
  // A rule to be tried in more places than this in one window is searched for through it instead.
  static constexpr std::size_t kMaxStarts = kWindow / 16;
  // What a rule's tries that fail may read in one window before it is searched for through the
  // rest of it instead: a window costs no more than a search; a try costs this much besides.
  static constexpr std::size_t kFailureBudget = kWindow + kOverlap;
  static constexpr std::size_t kTryCost = 64;

  // A string of an anchor, with its first four bytes (in lower case when folded) to tell most
  // places that do not hold it at once.
  struct Entry {
    std::uint32_t rule, lit;
    std::uint32_t head, mask;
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
      const auto& strings = rules_[r].anchor.strings;
      for (std::size_t l = 0; l < strings.size(); ++l) {
        const std::string& s = strings[l].s;
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        Entry e{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(l), word_at(bytes, 0, s.size(), false), 0};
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
        const std::string& str = rules_[e.rule].anchor.strings[e.lit].s;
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
        auto& starts = s.starts[entry.rule];
        if (starts.size() > kMaxStarts) continue;
        const Anchor& a = rules_[entry.rule].anchor;
        const Lit& lit = a.strings[entry.lit];
        if (lit.folded && !folded_read) {
          folded = word_at(t, p, text.size(), true);
          folded_read = true;
        }
        if (((lit.folded ? folded : raw) & entry.mask) != entry.head || (lit.s.size() > 4 && !holds(text, p, lit)))
          continue;
        if (starts.empty()) tried.push_back(entry.rule);
        if (a.back) {
          // Back over the run to the first byte that may begin the match.
          std::size_t q = p;
          while (q > from && a.run[t[q - 1]]) --q;
          if (q > from && a.first[t[q - 1]]) --q;
          for (; q + a.lo <= p; ++q)
            if (a.first[t[q]] && (!a.boundary || at_boundary(text, q))) {
              starts.push_back(q);
              break;
            }
          continue;
        }
        for (std::size_t d = a.lo; d <= a.hi && d <= p - from; ++d)
          if (!a.boundary || at_boundary(text, p - d)) starts.push_back(p - d);
      }
    }
    if (from == 0)
      for (std::size_t r = 0; r < rules_.size(); ++r)
        if (rules_[r].anchor.text_start) {
          if (s.starts[r].empty()) tried.push_back(r);
          s.starts[r].push_back(0);
        }
  }

  // Tries `rule` at each of its starts in [from, to) in turn, past what is known of it: the first
  // that matches is its next match, as a search from there would find. A try that fails leaves
  // nothing to search again but where the next window may see more of the text.
  void try_starts(Search& s, std::size_t rule, std::size_t from, std::size_t to) const {
    const Rule& r = rules_[rule];
    const Anchor& a = r.anchor;
    auto& starts = s.starts[rule];
    const std::size_t next_from = from + kWindow;
    if (starts.size() > kMaxStarts) {
      starts.clear();
      s.pending_from.emplace_back(rule, from);
      return;
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const re2::StringPiece whole(s.text.data(), s.text.size());
    const auto* t = reinterpret_cast<const unsigned char*>(s.text.data());
    std::size_t budget = kFailureBudget;
    for (std::size_t at : starts) {
      if (at < s.known[rule]) {
        if (!a.back) continue;
        // A match of the rule ended inside the run: the run's next byte that may begin a match,
        // which then ends where one from the run's start would.
        std::size_t end = at + 1;
        while (end < to && a.run[t[end]]) ++end;
        at = s.known[rule];
        while (at + a.lo <= end && !(a.first[t[at]] && (!a.boundary || at_boundary(s.text, at)))) ++at;
        if (at + a.lo > end) continue;
      }
      const Forecast f = forecast(a, s.text, at, to, budget);
      const std::size_t cost = plus(f.reach, f.may_match ? kTryCost : 0);
      re2::StringPiece m;
      if (cost <= budget && f.may_match && r.whole->Match(whole, at, to, RE2::ANCHOR_START, &m, 1)) {
        take(s, rule, at, at + m.size(), to);
        continue;
      }
      if (cost > budget) {
        starts.clear();
        s.pending_from.emplace_back(rule, at);
        return;
      }
      budget -= cost;
      if (at < next_from) s.known[rule] = at + 1;
    }
    starts.clear();
  }

  // The rules without an anchor, and those tried in too many places or whose tries read too
  // far, searched for through the window if the set finds them there. The set is run only then:
  // where it would be slow (a window where most rules match), so many tries are not.
  void search_pending(Search& s, std::size_t from, std::size_t to) const {
    for (std::size_t r : s.pending) s.pending_from.emplace_back(r, from);
    s.pending.clear();
    if (s.pending_from.empty()) return;
    std::vector<int> present;
    RE2::Set::ErrorInfo info{};
    std::vector<char> found(rules_.size(), 0);
    if (compiled_ && set_.Match(re2::StringPiece(s.text.data() + from, to - from), &present, &info)) {
      for (int r : present) found[in_set_[static_cast<std::size_t>(r)]] = 1;
    } else if (!compiled_ || info.kind != RE2::Set::kNoError) {
      // The set cannot say (it did not compile, or its automaton ran out of memory): every rule
      // is searched for rather than none.
      std::fill(found.begin(), found.end(), 1);
    }
    for (const auto& [r, pos] : s.pending_from)
      if (found[r]) search(s, r, pos, to);
    s.pending_from.clear();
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

  // The match of `rule` at [begin, end), found in a window that ends at `to`.
  void take(Search& s, std::size_t rule, std::size_t begin, std::size_t end, std::size_t to) const {
    const Rule& r = rules_[rule];
    const SecretForm& f = kForms[rule];
    const re2::StringPiece whole(s.text.data(), s.text.size());
    re2::StringPiece m;
    // Cut at the window's end: the whole match from where it begins.
    if (end == to && to < s.text.size() && r.whole->Match(whole, begin, s.text.size(), RE2::ANCHOR_START, &m, 1))
      end = begin + m.size();
    s.known[rule] = end > begin ? end : begin + 1;
    std::size_t secret_begin = begin;
    if (r.lead && r.lead->Match(whole, begin, end, RE2::ANCHOR_START, &m, 1)) secret_begin = begin + m.size();
    const std::size_t secret_end = end - f.tail.size();
    // A secret too short to tell from a word is left.
    if (secret_end <= secret_begin || secret_end - secret_begin < f.shortest) return;
    s.out.push_back({begin, secret_begin, secret_end, end, rule});
  }

  std::vector<Rule> rules_;
  std::vector<std::size_t> unanchored_;  // the rules without an anchor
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

std::vector<FormMatch> find_secret_forms(std::string_view text) {
  std::vector<FormMatch> out;
  rules().find(text, out);
  // Each rule's matches come in order: one rule's (most texts with any) need no sort.
  auto by_secret = [](const FormMatch& a, const FormMatch& b) { return a.secret_begin < b.secret_begin; };
  if (!std::is_sorted(out.begin(), out.end(), by_secret)) std::sort(out.begin(), out.end(), by_secret);
  return out;
}

}  // namespace orlo::account
