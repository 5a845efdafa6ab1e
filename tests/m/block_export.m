; $VIEW("DB",25..29): block export and import of globals.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; A short and a long value, exported and imported back after a kill.
S f="a.gbo" S ^A(1)="x",^A(2)=$J("",3000) W $V("DB",25,f,"d"),$V("DB",26,f,"%SYS","A"),!
K ^A W $V("DB",28,f,"%SYS",""),^A(1),$L(^A(2)),!
; Several globals in one file: nodes of every kind, many blocks, long values.
S ^G="top",^G(-1.5)=12,^G("b","c")=$J("z",2049),^G(1E+20)=-7
F i=1:1:600 S ^G("k",i)=$J(i,40),^H(i)=i*i
S ^G("long",1)=$TR($J("",32767)," ","q")
S sum=0,n=0,r="^G" F  S r=$Q(@r) Q:r=""  S n=n+1,sum=sum+$L(@r)+$L(r)
W "before ",n," ",sum,!
W $V("DB",25,"g.gbo","two globals"),$V("DB",26,"g.gbo","%SYS","G"),$V("DB",26,"g.gbo","","H"),!
; A global that does not exist appends nothing.
W $V("DB",26,"g.gbo","%SYS","NOSUCH"),!
K D W $V("DB",27,"g.gbo","D")," ",D,!
K L W $V("DB",29,"g.gbo","L(""x"")") S x="" F  S x=$O(L("x",x)) Q:x=""  W " ",x
W !
W $V("DB",29,"g.gbo","^Y(2)"),$D(^Y(2,"G")),$D(^Y(2,"H")),$D(^Y(2,"I")),!
K ^G,^H W $V("DB",28,"g.gbo","%SYS",0),!
S sum2=0,n2=0,r="^G" F  S r=$Q(@r) Q:r=""  S n2=n2+1,sum2=sum2+$L(@r)+$L(r)
W "after ",n2," ",sum2," ",^G," ",^G(-1.5)," ",$L(^G("b","c"))," ",^G(1E+20)," ",$L(^G("long",1)),!
S ok=1 F i=1:1:600 S:^G("k",i)'=$J(i,40)!(^H(i)'=(i*i)) ok=0
W "values ",ok,!
; Importing again over the same nodes replaces values and adds none.
S ^G("k",5)="changed",^G("extra")=1 W $V("DB",28,"g.gbo","%SYS",""),!
W ^G("k",5)," ",$D(^G("extra"))," ",$D(^G("k",601)),!
; An empty description, and one read into a global.
W $V("DB",25,"e.gbo",""),$V("DB",27,"e.gbo","^X(1)"),"[",^X(1),"]",!
; A file without entries imports and lists nothing.
K L W $V("DB",28,"e.gbo","%SYS",""),$V("DB",29,"e.gbo","L"),$D(L),!
; Files that are missing, no export file, or named with a NUL byte.
W $V("DB",27,"missing.gbo","D"),!
W $V("DB",28,"missing.gbo","%SYS",""),!
W $V("DB",26,"missing.gbo","%SYS","G"),!
O "|FILE|bad.gbo":"WN" U "|FILE|bad.gbo" W "%GBX",$C(0,0) C "|FILE|bad.gbo"
W $V("DB",27,"bad.gbo","D"),!
O "|FILE|short.gbo":"WN" U "|FILE|short.gbo" W "%GBO" C "|FILE|short.gbo"
W $V("DB",29,"short.gbo","D"),!
W $V("DB",25,"x"_$C(0)_".gbo","d"),!
; A namespace without a database.
W $V("DB",26,"g.gbo","NOSUCH","G"),!
W $V("DB",28,"g.gbo","NOSUCH",""),!
; A list target with 62 subscripts is refused, 61 work.
S t="T(1" F i=2:1:62 S t=t_","_i
W $V("DB",29,"g.gbo",t_")"),!
S t="T(1" F i=2:1:61 S t=t_","_i
W $V("DB",29,"g.gbo",t_")"),$D(@(t_",""H"")")),!
; Wrong argument counts.
W $V("DB",25,"a.gbo")
W $V("DB",28,"a.gbo","%SYS")
