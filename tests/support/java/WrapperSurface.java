// Lists what a generated wrapper offers Java, for the tests to compare with
// their tables: every class of one package in the given jar ("class NAME")
// and every native method of those classes ("native CLASS.METHOD"), sorted.
// Loads no native library.
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

public class WrapperSurface {
    public static void main(String[] args) throws Exception {
        String jarPath = args[0];
        String packagePath = args[1].replace('.', '/') + "/";
        List<String> lines = new ArrayList<>();
        try (JarFile jar = new JarFile(jarPath)) {
            for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                String name = e.nextElement().getName();
                if (!name.startsWith(packagePath) || !name.endsWith(".class")) continue;
                String simple = name.substring(packagePath.length(), name.length() - ".class".length());
                if (simple.contains("/")) continue;
                Class<?> c = Class.forName(args[1] + "." + simple, false, WrapperSurface.class.getClassLoader());
                if (c.isMemberClass() || c.isAnonymousClass()) continue;
                lines.add("class " + simple);
                for (Method m : c.getDeclaredMethods())
                    if (Modifier.isNative(m.getModifiers())) lines.add("native " + simple + "." + m.getName());
            }
        }
        Collections.sort(lines);
        // Overloads share a name: each native name is listed once.
        String last = null;
        for (String line : lines) {
            if (!line.equals(last)) System.out.println(line);
            last = line;
        }
    }
}
